/*
 * Tests RenderTestHarness::CompareImages and the PNG helpers used for render-test baselines.
 * CompareImages fills a RenderTestResult from two RGBA buffers. A pixel counts as differing when
 * its largest RGB channel delta exceeds the tolerance; alpha is ignored. The share of differing
 * pixels is checked against a percent limit, and a failure message is produced. When a diff path
 * is given, a diff image is written in which the current image, dimmed to a third, forms the
 * backdrop and differing pixels show as magenta. The PNG tests check exact round trips, size
 * checks made from the header alone, and the error code returned for each kind of unreadable file.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/app/render_test_harness.h"
#include "engine/app/render_test_image.h"
#include "tests/support/temp_dir.h"

namespace vexa::app {
namespace {

using Pixels = std::vector<std::uint8_t>;

// A width x height image with a distinct colour per pixel.
Pixels Pattern(std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel. The size_t cast comes before the multiply so the product is not taken in
  // 32 bits.
  Pixels p(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < width * height; ++i) {
    // Channels wrap through the uint8 cast. Pixel 0 is (30, 200, 100, 255) and pixel 1 is (37,
    // 197, 101, 255).
    p[i * 4 + 0] = static_cast<std::uint8_t>(30 + i * 7);
    p[i * 4 + 1] = static_cast<std::uint8_t>(200 - i * 3);
    p[i * 4 + 2] = static_cast<std::uint8_t>(100 + i);
    p[i * 4 + 3] = 255;
  }
  return p;
}

// A scenario with only a name set, which CompareImages copies into the result.
RenderTestScenario Named(const char* name) {
  RenderTestScenario s;
  s.name = name;
  return s;
}

class CompareImagesTest : public ::testing::Test {
 protected:
  // The nested folders do not exist yet, so writing the diff proves CompareImages creates them.
  std::string DiffPath(const char* name) const { return (dir_ / "nested/diffs" / name).string(); }
  vexa::test::TempDir dir_;
};

TEST_F(CompareImagesTest, IdenticalImagesPassAndTheDiffIsTheImageAtAThird) {
  const Pixels current = Pattern(4, 3);
  Pixels baseline = current;
  // Only alpha bytes change, at indexes 3, 7, 11 and so on.
  for (std::size_t i = 3; i < baseline.size(); i += 4) baseline[i] = 7;  // alpha is not compared

  RenderTestResult r;
  const std::string diff = DiffPath("same.diff.png");
  // Tolerance 8 and a 0 % limit: identical RGB still passes.
  RenderTestHarness::CompareImages(r, Named("same"), current.data(), baseline.data(), 4, 3, 8, 0.0f, diff);
  EXPECT_EQ(r.name, "same");
  EXPECT_TRUE(r.captured);
  EXPECT_TRUE(r.hasBaseline);
  EXPECT_TRUE(r.pass);
  EXPECT_EQ(r.totalPixels, 12u);
  EXPECT_EQ(r.diffPixels, 0u);
  EXPECT_EQ(r.maxDelta, 0u);
  EXPECT_EQ(r.mean, 0.0);
  EXPECT_TRUE(r.message.empty());

  // Written for a passing comparison too, its folders created.
  const auto image = LoadRenderTestPng(diff);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 4u);
  ASSERT_EQ(image->height, 3u);
  for (std::size_t i = 0; i < 12; ++i) {
    // Each RGB channel of the current image is integer-divided by 3, so 30 becomes 10; alpha is
    // written as 255.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(image->pixels[i * 4 + c], current[i * 4 + c] / 3) << i;
    EXPECT_EQ(image->pixels[i * 4 + 3], 255);
  }
}

TEST_F(CompareImagesTest, ToleranceBoundaryAndDiffColours) {
  // One pixel of a 2x1 image changed by `delta` in one channel.
  struct Case {
    int delta;
    std::int32_t tolerance;
    bool counted;
    std::array<std::uint8_t, 4> diffPixel;  // expected when counted
  };
  // A delta equal to the tolerance does not count; only a larger one does. The diff colour is red
  // = blue = min(255, delta × 4) with green 0: 9 gives 36, 10 gives 40, and 64 gives 256, clamped
  // to 255.
  const Case cases[] = {
      {8, 8, false, {}},
      {9, 8, true, {36, 0, 36, 255}},
      {10, 8, true, {40, 0, 40, 255}},
      {64, 8, true, {255, 0, 255, 255}},
      {200, 8, true, {255, 0, 255, 255}},
      {1, 0, true, {4, 0, 4, 255}},
      {1, -5, true, {4, 0, 4, 255}},  // a negative tolerance is no tolerance, never "anything goes"
  };
  for (const Case& c : cases) {
    // Pixel 0's blue channel is 0, so the baseline value set below is also the delta. Pixel 1
    // stays (9, 9, 9).
    Pixels current = {20, 240, 0, 255, 9, 9, 9, 255};
    Pixels baseline = current;
    baseline[2] = static_cast<std::uint8_t>(c.delta);
    RenderTestResult r;
    const std::string diff = DiffPath("case.png");
    RenderTestHarness::CompareImages(r, Named("case"), current.data(), baseline.data(), 2, 1, c.tolerance, 100.0f,
                                     diff);
    SCOPED_TRACE(testing::Message() << "delta " << c.delta << " tolerance " << c.tolerance);
    // `maxDelta` is reported whether or not the pixel counts. `mean` is averaged over both pixels,
    // so 9 gives 4.5.
    EXPECT_EQ(r.maxDelta, static_cast<std::uint32_t>(c.delta));
    EXPECT_DOUBLE_EQ(r.mean, c.delta / 2.0);
    EXPECT_EQ(r.diffPixels, c.counted ? 1u : 0u);
    const auto image = LoadRenderTestPng(diff);
    ASSERT_TRUE(image.has_value());
    const std::array<std::uint8_t, 4> got = {image->pixels[0], image->pixels[1], image->pixels[2], image->pixels[3]};
    // The dimmed current pixel: 20 / 3 = 6 and 240 / 3 = 80.
    const std::array<std::uint8_t, 4> backdrop = {20 / 3, 240 / 3, 0, 255};
    EXPECT_EQ(got, c.counted ? c.diffPixel : backdrop);
    // The untouched pixel stays the dimmed backdrop.
    EXPECT_EQ(image->pixels[4], 3);
  }
}

TEST_F(CompareImagesTest, ShareOfDifferingPixelsDecidesAndExplainsAFailure) {
  const Pixels current = Pattern(2, 2);
  Pixels baseline = current;
  // Adds 37 to the red channel of one pixel. With tolerance 8 that pixel counts, and 1 of 4 pixels
  // is 25 %.
  baseline[0] = static_cast<std::uint8_t>(current[0] + 37);  // one pixel of four: 25 %

  struct Case {
    float limit;
    bool pass;
    const char* message;
  };
  // A share equal to the limit passes. A failure message prints both percentages with six
  // decimals, then the max delta.
  const Case cases[] = {
      {25.0f, true, ""},
      {100.0f, true, ""},
      {24.9f, false, "25.000000% pixels differ (limit 24.900000%), max delta 37"},
      {0.0f, false, "25.000000% pixels differ (limit 0.000000%), max delta 37"},
  };
  for (const Case& c : cases) {
    RenderTestResult r;
    RenderTestHarness::CompareImages(r, Named("share"), current.data(), baseline.data(), 2, 2, 8, c.limit, "");
    EXPECT_EQ(r.pass, c.pass) << c.limit;
    EXPECT_EQ(r.message, c.message) << c.limit;
    EXPECT_EQ(r.diffPixels, 1u);
  }

  // A negative limit fails even identical images.
  RenderTestResult r;
  // 0 % is above a limit of -1 %, so even an image compared with itself fails.
  RenderTestHarness::CompareImages(r, Named("neg"), current.data(), current.data(), 2, 2, 8, -1.0f, "");
  EXPECT_FALSE(r.pass);
  EXPECT_EQ(r.message, "0.000000% pixels differ (limit -1.000000%), max delta 0");
}

TEST_F(CompareImagesTest, EmptyDiffPathWritesNothing) {
  const Pixels current = Pattern(2, 2);
  RenderTestResult r;
  RenderTestHarness::CompareImages(r, Named("x"), current.data(), current.data(), 2, 2, 8, 0.5f, "");
  EXPECT_TRUE(r.pass);
  // With an empty diff path nothing is created, not even the diff folders.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// ---- PNG files ----

class RenderTestPngTest : public ::testing::Test {
 protected:
  // A valid 3x2 PNG's bytes.
  std::vector<std::uint8_t> ValidPng() {
    // Writes a 3×2 pattern and returns the encoded file bytes, to be altered by the tests.
    const std::string path = (dir_ / "valid.png").string();
    const Pixels pixels = Pattern(3, 2);
    EXPECT_TRUE(WriteRenderTestPng(path, 3, 2, pixels.data()));
    const std::string bytes = vexa::test::ReadFile(path);
    return {bytes.begin(), bytes.end()};
  }
  // Rewrites the width and height in the IHDR chunk (stb does not check CRCs).
  static void SetHeaderSize(std::vector<std::uint8_t>& png, std::uint32_t width, std::uint32_t height) {
    // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type,
    // so width sits at offset 16 and height at 20. Both are big-endian, and the shift of 24 − 8i
    // writes the most significant byte first.
    for (int i = 0; i < 4; ++i) {
      png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
      png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
  }
  vexa::test::TempDir dir_;
};

TEST_F(RenderTestPngTest, WrittenImagesReadBackExactly) {
  const Pixels pixels = Pattern(5, 4);
  const std::string path = (dir_ / "round.png").string();
  ASSERT_TRUE(WriteRenderTestPng(path, 5, 4, pixels.data()));
  // Starts from an error value, so the check below proves success resets it to kNone.
  RenderTestImageError error = RenderTestImageError::kUnreadable;
  const auto image = LoadRenderTestPng(path, &error, 5, 4);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(error, RenderTestImageError::kNone);
  EXPECT_EQ(image->width, 5u);
  EXPECT_EQ(image->height, 4u);
  EXPECT_EQ(image->pixels, pixels);
}

TEST_F(RenderTestPngTest, HeaderSizeIsCheckedBeforeAnyPixelIsDecoded) {
  // Only the signature and IHDR: the size is known, the pixels are not there.
  std::vector<std::uint8_t> headerOnly = ValidPng();
  // 33 bytes is the signature (8) plus the IHDR chunk (4 length + 4 type + 13 data + 4 CRC), with
  // no image data after it.
  headerOnly.resize(33);
  RenderTestImageError error = RenderTestImageError::kNone;
  // The requested 4×2 disagrees with the 3×2 header, so decoding is refused as a size mismatch.
  // With a matching size decoding is attempted, and it fails as undecodable because there is no
  // image data.
  EXPECT_FALSE(DecodeRenderTestPng(headerOnly.data(), headerOnly.size(), &error, 4, 2));
  EXPECT_EQ(error, RenderTestImageError::kSizeMismatch);
  EXPECT_FALSE(DecodeRenderTestPng(headerOnly.data(), headerOnly.size(), &error, 3, 2));
  EXPECT_EQ(error, RenderTestImageError::kUndecodable);

  // Dimensions that would need gigabytes are refused from the header alone.
  const std::pair<std::uint32_t, std::uint32_t> huge[] = {{100000, 100000}, {8193, 1}, {8192, 8192}, {0x7fffffff, 2}};
  for (const auto& [w, h] : huge) {
    std::vector<std::uint8_t> png = ValidPng();
    SetHeaderSize(png, w, h);
    EXPECT_FALSE(DecodeRenderTestPng(png.data(), png.size(), &error)) << w << "x" << h;
    // Either code is accepted, since the decoder may reject such a header itself before the size
    // limit is reached.
    EXPECT_TRUE(error == RenderTestImageError::kTooLarge || error == RenderTestImageError::kNotAnImage)
        << w << "x" << h << ": " << RenderTestImageErrorText(error);
  }
}

TEST_F(RenderTestPngTest, UnreadableFilesAreErrorsNotImages) {
  RenderTestImageError error = RenderTestImageError::kNone;
  EXPECT_FALSE(LoadRenderTestPng((dir_ / "missing.png").string(), &error));
  // Missing files, empty files and directories all report kUnreadable. Readable content that is
  // not a PNG reports kNotAnImage.
  EXPECT_EQ(error, RenderTestImageError::kUnreadable);

  vexa::test::WriteFile(dir_ / "empty.png", "");
  EXPECT_FALSE(LoadRenderTestPng((dir_ / "empty.png").string(), &error));
  EXPECT_EQ(error, RenderTestImageError::kUnreadable);

  vexa::test::WriteFile(dir_ / "text.png", "this is not an image at all");
  EXPECT_FALSE(LoadRenderTestPng((dir_ / "text.png").string(), &error));
  EXPECT_EQ(error, RenderTestImageError::kNotAnImage);

  // A BMP is an image, but baselines are PNG only.
  std::string bmp = "BM";
  // The BMP signature padded with zero bytes to 80 bytes.
  bmp.resize(80, '\0');
  vexa::test::WriteFile(dir_ / "image.bmp", bmp);
  EXPECT_FALSE(LoadRenderTestPng((dir_ / "image.bmp").string(), &error));
  EXPECT_EQ(error, RenderTestImageError::kNotAnImage);

  EXPECT_FALSE(LoadRenderTestPng(dir_.str(), &error));  // a directory
  EXPECT_EQ(error, RenderTestImageError::kUnreadable);

  const Pixels one = Pattern(1, 1);
  // A zero width is refused. Unlike the diff path in CompareImages, WriteRenderTestPng does not
  // create missing folders.
  EXPECT_FALSE(WriteRenderTestPng((dir_ / "zero.png").string(), 0, 1, one.data()));
  EXPECT_FALSE(WriteRenderTestPng((dir_ / "no/such/dir/x.png").string(), 1, 1, one.data()));
}

}  // namespace
}  // namespace vexa::app
