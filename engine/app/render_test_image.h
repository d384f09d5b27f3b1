#pragma once
// PNG files of the render regression runner: captures and baselines read as
// 8-bit RGBA, diff images written.
//
// Baselines come from disk and are untrusted: a file is size-checked before it
// is read, and its header's width and height are checked (against the limits and,
// when the caller says which size it needs, against that) before any pixel is
// decoded. The decoder is private to this file pair, so nothing else in the
// process sees its symbols.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::app {

struct RenderTestImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width x height x 4, rows top to bottom, R G B A
};

enum class RenderTestImageError : std::uint8_t {
  kNone,
  kUnreadable,     // missing, unreadable or larger than kMaxRenderTestPngBytes
  kNotAnImage,     // the header is not a PNG header stb can read
  kTooLarge,       // a side above kMaxRenderTestImageSide or too many pixels
  kSizeMismatch,   // not the size the caller required
  kUndecodable,    // the header was fine but the data was not
};

inline constexpr std::uint64_t kMaxRenderTestPngBytes = 256ull << 20;
inline constexpr std::uint32_t kMaxRenderTestImageSide = 8192;
inline constexpr std::uint64_t kMaxRenderTestImagePixels = 32ull << 20;  // 128 MiB of RGBA

// Decodes a PNG held in memory to RGBA8. With `requiredWidth`/`requiredHeight`
// non-zero, a header of any other size is refused before decoding.
std::optional<RenderTestImage> DecodeRenderTestPng(const std::uint8_t* data, std::size_t size,
                                                   RenderTestImageError* error = nullptr,
                                                   std::uint32_t requiredWidth = 0, std::uint32_t requiredHeight = 0);

// Reads and decodes a PNG file; same checks as DecodeRenderTestPng.
std::optional<RenderTestImage> LoadRenderTestPng(const std::string& path, RenderTestImageError* error = nullptr,
                                                 std::uint32_t requiredWidth = 0, std::uint32_t requiredHeight = 0);

// Writes RGBA8 pixels (stride width x 4) as a 4-channel PNG; false when the
// size is empty or out of limits or the file cannot be written.
bool WriteRenderTestPng(const std::string& path, std::uint32_t width, std::uint32_t height,
                        const std::uint8_t* pixels);

const char* RenderTestImageErrorText(RenderTestImageError error);

}  // namespace vexa::app
