/*
 * Loads PNG captures and baselines into RGBA8 buffers and writes diff images, with stb compiled
 * privately in this file. LoadRenderTestPng caps the file size, reads the file whole and hands the
 * bytes to DecodeRenderTestPng. That function reads only the header first and checks its size
 * against the limits and any required size. Only then does it decode to four channels and copy the
 * pixels into a vector the image owns. Failures return an empty optional and, when the caller
 * passes a pointer, an error code that RenderTestImageErrorText turns into text.
 */
#include "engine/app/render_test_image.h"

#include <climits>
#include <cstring>
#include <fstream>

// The decoder and encoder are compiled here with internal linkage, so another
// library that builds its own copy of stb never clashes with this one.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 8192
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "engine/core/log.h"

namespace vexa::app {

static_assert(kMaxRenderTestImageSide == STBI_MAX_DIMENSIONS);
// The byte count is cast to int for stb below, so the file cap must fit in an int.
static_assert(kMaxRenderTestPngBytes <= static_cast<std::uint64_t>(INT_MAX));

namespace {

void SetError(RenderTestImageError* out, RenderTestImageError error) {
  if (out) *out = error;
}

// Sides are widened to 64 bits so their product cannot overflow. 8192 x 4096 is exactly 32 Mi
// pixels and passes, while 8192 x 8192 has legal sides but is refused.
bool WithinLimits(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxRenderTestImageSide && height <= kMaxRenderTestImageSide &&
         width * height <= kMaxRenderTestImagePixels;
}

}  // namespace

const char* RenderTestImageErrorText(RenderTestImageError error) {
  switch (error) {
    case RenderTestImageError::kNone: return "no error";
    case RenderTestImageError::kUnreadable: return "file missing, unreadable or too large";
    case RenderTestImageError::kNotAnImage: return "not a PNG image";
    case RenderTestImageError::kTooLarge: return "image dimensions out of limits";
    case RenderTestImageError::kSizeMismatch: return "image size differs";
    case RenderTestImageError::kUndecodable: return "PNG data could not be decoded";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown error";
}

std::optional<RenderTestImage> DecodeRenderTestPng(const std::uint8_t* data, std::size_t size,
                                                   RenderTestImageError* error, std::uint32_t requiredWidth,
                                                   std::uint32_t requiredHeight) {
  // Cleared first, so a successful decode reports kNone.
  SetError(error, RenderTestImageError::kNone);
  if (data == nullptr || size == 0 || size > kMaxRenderTestPngBytes) {
    SetError(error, RenderTestImageError::kUnreadable);
    return std::nullopt;
  }
  const int length = static_cast<int>(size);
  int w = 0;
  int h = 0;
  int channels = 0;
  // The header alone decides whether decoding may allocate at all.
  if (!stbi_info_from_memory(data, length, &w, &h, &channels)) {
    SetError(error, RenderTestImageError::kNotAnImage);
    return std::nullopt;
  }
  if (w <= 0 || h <= 0 || !WithinLimits(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))) {
    SetError(error, RenderTestImageError::kTooLarge);
    return std::nullopt;
  }
  const auto width = static_cast<std::uint32_t>(w);
  const auto height = static_cast<std::uint32_t>(h);
  // Both zero means no size is required; otherwise width and height must both match exactly.
  if ((requiredWidth != 0 || requiredHeight != 0) && (width != requiredWidth || height != requiredHeight)) {
    SetError(error, RenderTestImageError::kSizeMismatch);
    return std::nullopt;
  }

  int dw = 0;
  int dh = 0;
  // Asking for four channels makes stb expand grey or RGB files to RGBA; channels still receives
  // the file's own count.
  stbi_uc* decoded = stbi_load_from_memory(data, length, &dw, &dh, &channels, 4);
  // The copy below is sized from the header, so decoded sides that differ from it are refused
  // rather than read past.
  if (decoded == nullptr || dw != w || dh != h) {
    if (decoded) stbi_image_free(decoded);
    SetError(error, RenderTestImageError::kUndecodable);
    return std::nullopt;
  }
  RenderTestImage image;
  image.width = width;
  image.height = height;
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) * height * 4;
  image.pixels.assign(decoded, decoded + bytes);
  stbi_image_free(decoded);
  return image;
}

std::optional<RenderTestImage> LoadRenderTestPng(const std::string& path, RenderTestImageError* error,
                                                 std::uint32_t requiredWidth, std::uint32_t requiredHeight) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetError(error, RenderTestImageError::kUnreadable);
    return std::nullopt;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  // A non-positive end covers both an empty file and a failed tellg, which returns -1.
  if (!in || end <= 0 || static_cast<std::uint64_t>(end) > kMaxRenderTestPngBytes) {
    SetError(error, RenderTestImageError::kUnreadable);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    SetError(error, RenderTestImageError::kUnreadable);
    return std::nullopt;
  }
  return DecodeRenderTestPng(bytes.data(), bytes.size(), error, requiredWidth, requiredHeight);
}

bool WriteRenderTestPng(const std::string& path, std::uint32_t width, std::uint32_t height,
                        const std::uint8_t* pixels) {
  if (pixels == nullptr || !WithinLimits(width, height)) {
    vexa::core::Log(vexa::core::LogLevel::Error, "App", "WriteRenderTestPng: bad image size {}x{} for {}", width,
                    height, path);
    return false;
  }
  // Width is at most 8192 here, so the stride fits in an int.
  const int stride = static_cast<int>(width) * 4;
  if (!stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height), 4, pixels, stride)) {
    vexa::core::Log(vexa::core::LogLevel::Error, "App", "WriteRenderTestPng: could not write {}", path);
    return false;
  }
  return true;
}

}  // namespace vexa::app
