// The PNG and GIF files are read back with libpng and giflib themselves, so what
// is checked is what any viewer would show.
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gif_lib.h>

#include "platform/media/image_writers.hpp"
#include "tests/temp_dir.hpp"

namespace vw {
namespace {

namespace fs = std::filesystem;

constexpr int screenWidth = 640;
constexpr int screenHeight = 480;

// Variant 0 counts v up with the index and any other variant counts it down, so the two palettes
// differ in all 16 entries: index 3 has red 51 in one and 204 in the other. A picture drawn with
// the wrong palette therefore cannot pass for the right one.
Palette8 makePalette(int variant) {
  Palette8 palette;
  for (int i = 0; i < 16; ++i) {
    int v = variant == 0 ? i : 15 - i;
    palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(v * 17), static_cast<std::uint8_t>(255 - v * 13),
                                            static_cast<std::uint8_t>((v * 73 + 5) % 256)};
  }
  return palette;
}

// Every index in use, neighbouring pixels differ, rows are not repeats.
std::vector<std::uint8_t> pattern(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The product of the two quotients bends the pattern so that it does not simply repeat along
      // diagonals. Pixel (5, 3) gives 35 + 9 + 1 = 45, and 45 % 16 = 13.
      pixels[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>((x * 7 + y * 3 + (x / 5) * (y / 3)) % 16);
    }
  }
  return pixels;
}

// Rows are screenWidth apart whatever the vector's size, so this is only for 640-pixel-wide
// buffers. Nothing is clipped: the rectangle must lie wholly on the screen.
void fill(std::vector<std::uint8_t>& pixels, int left, int top, int width, int height, std::uint8_t colour) {
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      pixels[static_cast<std::size_t>(y) * screenWidth + x] = colour;
    }
  }
}

// The pictures the GIF cases are made of, all 640x480.
enum Picture { base, glyph, twoGlyphs, cornerLast, cornerFirst, everything };

// Starts from the pattern each time, so one picture never carries over a change from another.
// Going from twoGlyphs to cornerLast therefore undoes both blocks as well as changing the corner,
// which the rectangle test counts on.
std::vector<std::uint8_t> picture(Picture which) {
  std::vector<std::uint8_t> pixels = pattern(screenWidth, screenHeight);
  switch (which) {
    case base: break;
    case glyph: fill(pixels, 100, 200, 64, 16, 15); break;
    case twoGlyphs:
      fill(pixels, 100, 200, 64, 16, 15);
      fill(pixels, 600, 0, 40, 16, 3);
      break;
    // Adding one modulo 16 is sure to change the index and keep it inside the palette; 15 becomes
    // 0.
    case cornerLast: pixels.back() = static_cast<std::uint8_t>((pixels.back() + 1) % 16); break;
    case cornerFirst: pixels.front() = static_cast<std::uint8_t>((pixels.front() + 1) % 16); break;
    case everything:
      for (auto& p : pixels) p = static_cast<std::uint8_t>((p + 1) % 16);
      break;
  }
  return pixels;
}

// Gives 0xRRGGBB, so a colour compares as one number: entry 15 of palette variant 0 is (255, 60,
// 76), packed as 0xFF3C4C.
std::uint32_t packRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b;
}

// Comparing colours and not indices is what lets a picture match whether it was stored with the
// global or a local colour map. The indices must be below 16, as the palette lookup is not
// checked.
std::vector<std::uint32_t> toRgb(const std::vector<std::uint8_t>& pixels, const Palette8& palette) {
  std::vector<std::uint32_t> rgb(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Rgb8& c = palette[pixels[i]];
    rgb[i] = packRgb(c.r, c.g, c.b);
  }
  return rgb;
}

// ---------------------------------------------------------------- PNG

struct PngContents {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0, interlace = 0;
  bool hasTransparency = false;
  std::vector<Rgb8> palette;
  std::vector<std::uint8_t> indices;  // one byte a pixel
  // Row pointers into indices, kept here and not in decodePng because a longjmp out of libpng
  // would skip the destructor of a vector living in that frame.
  std::vector<png_bytep> rows;
};

// Carries the libpng handles and the destination through decodePng by pointer, so they live in the
// caller's frame and can still be reached after a longjmp. readPng owns the file; decodePng
// creates and destroys png and info.
struct PngReadJob {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngContents* contents = nullptr;
};

// libpng requires that an error handler does not return. The jump lands at the setjmp in
// decodePng, which turns any decoding error into a false result without printing anything.
void readError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void readWarning(png_structp, png_const_charp) {}

// Only plain data in this frame: errors come back by longjmp.
bool decodePng(PngReadJob* job) {
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, readError, readWarning);
  if (!job->png) return false;
  job->info = png_create_info_struct(job->png);
  // setjmp gives 0 when first called and 1 when readError jumps back, so one cleanup branch serves
  // both a failed info struct and any later libpng error. It has to come before the first read,
  // since every libpng call below may jump here.
  if (!job->info || setjmp(png_jmpbuf(job->png))) {
    png_destroy_read_struct(&job->png, &job->info, nullptr);
    return false;
  }
  PngContents* c = job->contents;
  png_init_io(job->png, job->file);
  png_read_info(job->png, job->info);
  png_get_IHDR(job->png, job->info, &c->width, &c->height, &c->bitDepth, &c->colourType, &c->interlace, nullptr,
               nullptr);
  c->hasTransparency = png_get_valid(job->png, job->info, PNG_INFO_tRNS) != 0;
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(job->png, job->info, &colours, &count) != 0) {
    for (int i = 0; i < count; ++i) c->palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
  }
  png_set_packing(job->png);  // one byte a pixel, whatever the depth
  png_read_update_info(job->png, job->info);
  // After unpacking, a paletted row takes exactly one byte a pixel. An RGB file would give three
  // times the width and overrun the rows set up below, so it is turned into a decoding error
  // before anything is read.
  if (png_get_rowbytes(job->png, job->info) != c->width) png_error(job->png, "unexpected layout");
  c->indices.resize(static_cast<std::size_t>(c->width) * c->height);
  c->rows.resize(c->height);
  // The pointers are taken only after indices has its final size; a later resize could move the
  // storage and leave them dangling.
  for (png_uint_32 y = 0; y < c->height; ++y) c->rows[y] = c->indices.data() + y * c->width;
  png_read_image(job->png, c->rows.data());
  // Reading on to the end chunk makes a file cut off after its pixel data fail as well.
  png_read_end(job->png, nullptr);
  png_destroy_read_struct(&job->png, &job->info, nullptr);
  return true;
}

bool readPng(const std::string& path, PngContents& contents) {
  PngReadJob job;
  job.file = std::fopen(path.c_str(), "rb");
  if (!job.file) return false;
  job.contents = &contents;
  // decodePng returns normally even after a libpng error, so the file is closed exactly once on
  // either path. On failure contents may be partly filled.
  bool ok = decodePng(&job);
  std::fclose(job.file);
  return ok;
}

struct PngSize {
  int width, height;
};

class PngRoundTrip : public ::testing::TestWithParam<PngSize> {};

TEST_P(PngRoundTrip, keepsEveryIndexAndTheExactPalette) {
  const PngSize size = GetParam();
  test::TempDir dir;
  const std::string path = dir.file("shot.png");
  const std::vector<std::uint8_t> pixels = pattern(size.width, size.height);
  const Palette8 palette = makePalette(0);
  std::string error;
  ASSERT_TRUE(writePng(path, pixels.data(), size.width, size.height, palette, error)) << error;
  // The listing must hold the picture and nothing else, so a temporary file left behind by the
  // writer would fail here.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"shot.png"});

  PngContents png;
  ASSERT_TRUE(readPng(path, png));
  EXPECT_EQ(png.width, static_cast<png_uint_32>(size.width));
  EXPECT_EQ(png.height, static_cast<png_uint_32>(size.height));
  EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
  // Four bits are enough for 16 colours, so two pixels share a byte in the file; readPng has
  // already spread them out again for the comparison below.
  EXPECT_EQ(png.bitDepth, 4);
  EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
  EXPECT_FALSE(png.hasTransparency);
  ASSERT_EQ(png.palette.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(packRgb(png.palette[i].r, png.palette[i].g, png.palette[i].b),
              packRgb(palette[i].r, palette[i].g, palette[i].b))
        << "palette entry " << i;
  }
  ASSERT_EQ(png.indices.size(), pixels.size());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (png.indices[i] != pixels[i]) {
      // Only the first wrong pixel is described, and the rest are just counted, so a broken writer
      // does not print hundreds of thousands of lines. With a width of 640, i = 645 is reported as
      // (5, 1).
      if (wrong++ == 0) {
        ADD_FAILURE() << "pixel (" << i % size.width << ", " << i / size.width << ") is " << int{png.indices[i]}
                      << ", not " << int{pixels[i]};
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// The full screen, one pixel, and odd widths whose last byte holds half a pair.
INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip,
                         ::testing::Values(PngSize{screenWidth, screenHeight}, PngSize{1, 1}, PngSize{3, 2},
                                           PngSize{7, 5}, PngSize{2, 9}));

TEST(PngWriter, replacesAnExistingFileWhole) {
  test::TempDir dir;
  const std::string path = dir.file("shot.png");
  std::string error;
  // The first picture is larger and of a single colour, so a width of 4 and the 16 patterned
  // indices can only come from the second write.
  std::vector<std::uint8_t> first(screenWidth * screenHeight, 9);
  ASSERT_TRUE(writePng(path, first.data(), screenWidth, screenHeight, makePalette(0), error));
  const std::vector<std::uint8_t> second = pattern(4, 4);
  ASSERT_TRUE(writePng(path, second.data(), 4, 4, makePalette(1), error)) << error;
  PngContents png;
  ASSERT_TRUE(readPng(path, png));
  EXPECT_EQ(png.width, 4u);
  EXPECT_EQ(png.indices, second);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"shot.png"});
}

TEST(PngWriter, refusesAnIndexBeyondThePalette) {
  test::TempDir dir;
  const std::string path = dir.file("shot.png");
  std::vector<std::uint8_t> pixels(16, 1);
  // The highest valid index is 15. Position 5 in a picture 4 wide is column 5 % 4 = 1, row 5 / 4 =
  // 1, which is the (1, 1) the message must name.
  pixels[5] = 16;
  std::string error;
  EXPECT_FALSE(writePng(path, pixels.data(), 4, 4, makePalette(0), error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("(1, 1)"), std::string::npos) << error;
  EXPECT_TRUE(dir.entries().empty());
}

// ---------------------------------------------------------------- failures

struct Unwritable {
  const char* name;
  std::string (*target)(const test::TempDir&);  // may prepare the directory
  const char* reason;
};

const Unwritable unwritableCases[] = {
    {"missingDirectory", [](const test::TempDir& dir) { return dir.file("no/such/dir/x"); },
     "No such file or directory"},
    {"targetIsADirectory",
     [](const test::TempDir& dir) {
       fs::create_directory(dir.file("taken"));
       return dir.file("taken");
     },
     "Is a directory"},
};

class UnwritableTarget : public ::testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableTarget, pngFailsWithTheReasonAndLeavesNothing) {
  test::TempDir dir;
  const std::string path = GetParam().target(dir);
  // Listed after target has run, because a case may create a directory of its own. The check is
  // that the writer adds and removes nothing, not that the directory is empty.
  const auto before = dir.entries();
  const std::vector<std::uint8_t> pixels = pattern(screenWidth, screenHeight);
  std::string error;
  EXPECT_FALSE(writePng(path, pixels.data(), screenWidth, screenHeight, makePalette(0), error));
  EXPECT_EQ(error, path + ": " + GetParam().reason);
  EXPECT_EQ(dir.entries(), before);
}

TEST_P(UnwritableTarget, gifFailsWithTheReasonAndLeavesNothing) {
  test::TempDir dir;
  const std::string path = GetParam().target(dir);
  const auto before = dir.entries();
  const std::vector<std::uint8_t> pixels = picture(base);
  GifRecorder gif;
  // The test does not fix which call reports the failure: the chain stops at the first refusal,
  // and the error text must be the same whether the file is touched at open, at a frame or at the
  // end.
  bool ok =
      gif.open(path, screenWidth, screenHeight) && gif.frame(0.0, pixels.data(), makePalette(0)) && gif.finish(1.0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(gif.error(), path + ": " + GetParam().reason);
  EXPECT_EQ(dir.entries(), before);
  // Once failed, it stays failed with the same message.
  EXPECT_FALSE(gif.frame(2.0, pixels.data(), makePalette(0)));
  EXPECT_EQ(gif.error(), path + ": " + GetParam().reason);
}

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Targets, UnwritableTarget, ::testing::ValuesIn(unwritableCases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- GIF

struct DecodedImage {
  // The value -1 stays when an image has no graphics control block, so a missing delay cannot be
  // mistaken for a delay of 0.
  int delayCs = -1;
  int disposal = -1;
  int left = 0, top = 0, width = 0, height = 0;
  bool localMap = false;
};

struct DecodedGif {
  int width = 0, height = 0;
  int globalColours = 0;
  bool version89 = false;
  bool loopsForever = false;
  std::vector<DecodedImage> images;
};

// giflib keeps the loop extension as two neighbouring blocks: the application name, then a
// continuation of three bytes. These are the sub-block id 1 and a 16-bit repeat count, low byte
// first, where 0 means without end. Looking at pairs with i + 1 in range also makes an image with
// fewer than two blocks return false.
bool isLoopForever(const SavedImage& image) {
  for (int i = 0; i + 1 < image.ExtensionBlockCount; ++i) {
    const ExtensionBlock& app = image.ExtensionBlocks[i];
    const ExtensionBlock& data = image.ExtensionBlocks[i + 1];
    if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
        std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 && data.Function == CONTINUE_EXT_FUNC_CODE &&
        data.ByteCount == 3 && data.Bytes[0] == 1 && data.Bytes[1] == 0 && data.Bytes[2] == 0) {
      return true;
    }
  }
  return false;
}

// Plays the file: `shown` is called after each image with the screen as a
// viewer has it then, in RGB.
using ScreenVisitor = std::function<void(const DecodedImage&, const std::vector<std::uint32_t>&)>;

// Reads the stamp by hand, then lets giflib load the whole file and draws the images one over
// another. A file that cannot be opened or decoded adds a test failure and returns what was
// gathered so far, with no images, so callers need not check for it separately.
DecodedGif playGif(const std::string& path, const ScreenVisitor& shown = {}) {
  DecodedGif result;
  // Delays and the loop are GIF89 features; giflib does not report the stamp it read.
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char stamp[6] = {};
    result.version89 = std::fread(stamp, 1, 6, file) == 6 && std::memcmp(stamp, "GIF89a", 6) == 0;
    std::fclose(file);
  }
  int code = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
  if (!gif) {
    ADD_FAILURE() << path << ": cannot open: " << code;
    return result;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << path << ": cannot decode: " << gif->Error;
    DGifCloseFile(gif, &code);
    return result;
  }
  result.width = gif->SWidth;
  result.height = gif->SHeight;
  result.globalColours = gif->SColorMap ? gif->SColorMap->ColorCount : 0;
  // Extensions that stand before an image are saved with that image, so a loop block at the head
  // of the file is found on the first one.
  result.loopsForever = gif->ImageCount > 0 && isLoopForever(gif->SavedImages[0]);
  // The screen starts black and is kept between images, which is how a small rectangle gets its
  // surroundings. No disposal is carried out, so the result is right for images marked to stay in
  // place; the round-trip test checks that mark.
  std::vector<std::uint32_t> screen(static_cast<std::size_t>(gif->SWidth) * gif->SHeight, 0);
  for (int n = 0; n < gif->ImageCount; ++n) {
    const SavedImage& saved = gif->SavedImages[n];
    DecodedImage image;
    GraphicsControlBlock control;
    if (DGifSavedExtensionToGCB(gif, n, &control) == GIF_OK) {
      image.delayCs = control.DelayTime;
      image.disposal = control.DisposalMode;
    }
    image.left = saved.ImageDesc.Left;
    image.top = saved.ImageDesc.Top;
    image.width = saved.ImageDesc.Width;
    image.height = saved.ImageDesc.Height;
    image.localMap = saved.ImageDesc.ColorMap != nullptr;
    // A local map replaces the global one for that image only. Pixels drawn earlier keep their
    // colours because the screen holds RGB and not indices.
    const ColorMapObject* map = image.localMap ? saved.ImageDesc.ColorMap : gif->SColorMap;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        int index = saved.RasterBits[y * image.width + x];
        const GifColorType& c = map->Colors[index];
        // The raster is packed to the image's own width while the screen has its own stride. For
        // an image at (100, 200) on a 640-wide screen, its pixel (3, 2) lands at 202 * 640 + 103 =
        // 129383.
        screen[static_cast<std::size_t>(image.top + y) * gif->SWidth + image.left + x] =
            packRgb(c.Red, c.Green, c.Blue);
      }
    }
    // An empty visitor is skipped. The visitor sees the one buffer that the next image will draw
    // over, so it must copy the screen if it wants to keep it.
    if (shown) shown(image, screen);
    result.images.push_back(image);
  }
  DGifCloseFile(gif, &code);
  return result;
}

// One call to frame: seconds is the time on the recording's clock when the picture appears, not
// how long it lasts, and palette is the variant given to makePalette.
struct Step {
  double seconds;
  Picture picture;
  int palette = 0;
};

// One image as it should come back: here the time is a duration, in hundredths of a second, since
// that is the unit of a GIF delay.
struct Shown {
  int delayCs;
  Picture picture;
  int palette = 0;
};

struct GifCase {
  const char* name;
  std::vector<Step> steps;
  double end;
  std::vector<Shown> expected;  // one entry per image in the file
};

const GifCase gifCases[] = {
    {"delaysFromAbsoluteTimes",
     {{0.0, base}, {0.5, glyph}, {1.25, twoGlyphs}},
     2.0,
     {{50, base}, {75, glyph}, {75, twoGlyphs}}},
    {"identicalFramesMerged",
     {{0.0, base}, {0.3, base}, {1.0, glyph}, {1.5, glyph}, {1.7, glyph}},
     2.0,
     {{100, base}, {100, glyph}}},
    {"laterPictureWinsWithinOneCentisecond",
     {{0.0, base}, {1.0, glyph}, {1.004, twoGlyphs}},
     1.5,
     {{100, base}, {50, twoGlyphs}}},
    {"pictureComingBackWithinOneCentisecondStillLasts",
     {{0.0, base}, {1.0, glyph}, {1.004, base}},
     2.0,
     {{100, base}, {100, base}}},
    {"roundingDoesNotAccumulate",
     {{0.0, base}, {1.0 / 3, glyph}, {2.0 / 3, base}, {1.0, glyph}, {4.0 / 3, base}, {5.0 / 3, glyph}},
     2.0,
     {{33, base}, {34, glyph}, {33, base}, {33, glyph}, {34, base}, {33, glyph}}},
    {"finishAtTheLastFrameShowsItOneCentisecond", {{0.0, base}, {1.0, glyph}}, 1.0, {{100, base}, {1, glyph}}},
    {"longStillIsSplit", {{0.0, base}, {700.0, glyph}}, 701.0, {{65535, base}, {4465, base}, {100, glyph}}},
    {"changesAtTheEdges",
     {{0.0, base}, {0.1, cornerLast}, {0.2, cornerFirst}, {0.3, everything}, {0.4, base}},
     0.5,
     {{10, base}, {10, cornerLast}, {10, cornerFirst}, {10, everything}, {10, base}}},
    {"paletteChanges",
     {{0.0, base, 0}, {1.0, base, 1}, {2.0, glyph, 1}, {3.0, glyph, 0}},
     4.0,
     {{100, base, 0}, {100, base, 1}, {100, glyph, 1}, {100, glyph, 0}}},
};

class GifRoundTrip : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifRoundTrip, playsBackWhatWasShownForAsLong) {
  const GifCase& c = GetParam();
  test::TempDir dir;
  const std::string path = dir.file("run.gif");
  {
    GifRecorder gif;
    ASSERT_TRUE(gif.open(path, screenWidth, screenHeight)) << gif.error();
    for (const Step& step : c.steps) {
      const std::vector<std::uint8_t> pixels = picture(step.picture);
      ASSERT_TRUE(gif.frame(step.seconds, pixels.data(), makePalette(step.palette))) << gif.error();
    }
    ASSERT_TRUE(gif.finish(c.end)) << gif.error();
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"run.gif"});

  std::size_t n = 0;
  const DecodedGif decoded = playGif(path, [&](const DecodedImage& image, const std::vector<std::uint32_t>& screen) {
    // Images beyond the expected list are counted but not compared, which keeps the lookup in
    // range; the size check after playback reports the surplus.
    if (n < c.expected.size()) {
      const Shown& want = c.expected[n];
      EXPECT_EQ(image.delayCs, want.delayCs) << "image " << n;
      // The vectors are compared as a plain truth value, so a mismatch names the image without
      // dumping elements of two 307200-pixel screens.
      EXPECT_TRUE(screen == toRgb(picture(want.picture), makePalette(want.palette)))
          << "image " << n << " does not show the picture given";
    }
    ++n;
  });
  EXPECT_EQ(decoded.images.size(), c.expected.size());
  EXPECT_EQ(decoded.width, screenWidth);
  EXPECT_EQ(decoded.height, screenHeight);
  EXPECT_EQ(decoded.globalColours, 16);
  EXPECT_TRUE(decoded.version89);
  EXPECT_TRUE(decoded.loopsForever);
  for (const DecodedImage& image : decoded.images) EXPECT_EQ(image.disposal, DISPOSE_DO_NOT);
}

INSTANTIATE_TEST_SUITE_P(Runs, GifRoundTrip, ::testing::ValuesIn(gifCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(GifRecorder, storesOnlyTheChangedRectangle) {
  test::TempDir dir;
  const std::string path = dir.file("run.gif");
  GifRecorder gif;
  ASSERT_TRUE(gif.open(path, screenWidth, screenHeight)) << gif.error();
  // Each picture is compared with the one before it, so the order matters. The fourth area covers
  // x from 100, the first glyph's left edge, to 639, hence 540 wide, and y from 0, the second
  // glyph's top, to 479, hence 480 high.
  const Picture sequence[] = {base, glyph, twoGlyphs, cornerLast, cornerFirst, base};
  double t = 0;
  for (Picture p : sequence) {
    const std::vector<std::uint8_t> pixels = picture(p);
    ASSERT_TRUE(gif.frame(t, pixels.data(), makePalette(0))) << gif.error();
    t += 1;
  }
  ASSERT_TRUE(gif.finish(t)) << gif.error();

  const DecodedGif decoded = playGif(path);
  struct Area {
    int left, top, width, height;
  };
  const Area expected[] = {
      {0, 0, 640, 480},    // the first picture whole
      {100, 200, 64, 16},  // one block drawn
      {600, 0, 40, 16},    // another one
      {100, 0, 540, 480},  // both blocks undone and the last pixel changed
      {0, 0, 640, 480},    // the last pixel back and the first one changed
      {0, 0, 1, 1},        // the first pixel back
  };
  ASSERT_EQ(decoded.images.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const DecodedImage& image = decoded.images[i];
    EXPECT_EQ(image.left, expected[i].left) << "image " << i;
    EXPECT_EQ(image.top, expected[i].top) << "image " << i;
    EXPECT_EQ(image.width, expected[i].width) << "image " << i;
    EXPECT_EQ(image.height, expected[i].height) << "image " << i;
    EXPECT_FALSE(image.localMap) << "image " << i;
  }
}

TEST(GifRecorder, anotherPaletteGetsALocalMapAndTheWholeScreen) {
  test::TempDir dir;
  const std::string path = dir.file("run.gif");
  GifRecorder gif;
  ASSERT_TRUE(gif.open(path, screenWidth, screenHeight)) << gif.error();
  const std::vector<std::uint8_t> a = picture(base), b = picture(glyph);
  // The first frame's palette becomes the global one. The second frame has the same pixels in
  // other colours, so it must be stored whole although no index changed.
  ASSERT_TRUE(gif.frame(0, a.data(), makePalette(0)));
  ASSERT_TRUE(gif.frame(1, a.data(), makePalette(1)));
  ASSERT_TRUE(gif.frame(2, b.data(), makePalette(1)));
  ASSERT_TRUE(gif.frame(3, b.data(), makePalette(0)));
  ASSERT_TRUE(gif.finish(4)) << gif.error();
  const DecodedGif decoded = playGif(path);
  ASSERT_EQ(decoded.images.size(), 4u);
  // The third image still needs a local map, because its palette is not the global one, but it
  // matches the screen before it and so shrinks to the glyph, 64 wide. The fourth returns to the
  // global map, yet is whole again because the colours of unchanged indices differ.
  const bool local[] = {false, true, true, false};
  const int width[] = {640, 640, 64, 640};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(decoded.images[i].localMap, local[i]) << "image " << i;
    EXPECT_EQ(decoded.images[i].width, width[i]) << "image " << i;
  }
}

// Ten minutes of one glyph a second: the file grows by the glyphs, not by screens.
TEST(GifRecorder, longRunOfSmallChangesStaysSmall) {
  test::TempDir dir;
  const std::string path = dir.file("run.gif");
  const int seconds = 600;
  // Lives outside the recorder's block because it ends up as the final screen, which the
  // played-back file has to match. It is changed in place between frames, and frame must notice
  // this from a buffer at the same address.
  std::vector<std::uint8_t> pixels = picture(base);
  {
    GifRecorder gif;
    ASSERT_TRUE(gif.open(path, screenWidth, screenHeight)) << gif.error();
    for (int s = 0; s < seconds; ++s) {
      if (s > 0) {
        // 37 shares no factor with the 2400 cells, so 600 steps never hit the same cell twice.
        // Since the pattern under a cell is not one flat colour, each fill changes something and
        // no frame is merged with the one before.
        int cell = (s * 37) % (80 * 30);
        // Cells are 8 by 16 pixels, 80 to a row. Second 100 gives cell 3700 % 2400 = 1300, which
        // is column 20 and row 16, so the block is drawn at (160, 256) in colour 4.
        fill(pixels, cell % 80 * 8, cell / 80 * 16, 8, 16, static_cast<std::uint8_t>(s % 16));
      }
      ASSERT_TRUE(gif.frame(s, pixels.data(), makePalette(0))) << gif.error();
    }
    ASSERT_TRUE(gif.finish(seconds)) << gif.error();
  }
  std::vector<std::uint32_t> last;
  long long totalCs = 0;
  const DecodedGif decoded = playGif(path, [&](const DecodedImage& image, const std::vector<std::uint32_t>& screen) {
    totalCs += image.delayCs;
    if (image.delayCs != 100) ADD_FAILURE() << "delay " << image.delayCs;
    last = screen;
  });
  // One image a second with 100 hundredths each makes 60000 in all. The size limit further down
  // comes to 65536 + 600 * 200 = 185536 bytes, less than one byte for each pixel of a single
  // screen.
  EXPECT_EQ(decoded.images.size(), static_cast<std::size_t>(seconds));
  EXPECT_EQ(totalCs, seconds * 100LL);
  EXPECT_TRUE(last == toRgb(pixels, makePalette(0)));
  // One whole screen compresses to tens of kilobytes; a glyph to well under 200 bytes.
  EXPECT_LT(fs::file_size(path), 64u * 1024 + seconds * 200u);
}

// The recorder goes out of scope without finish, so its destructor has to remove whatever was
// written so far. The block matters: the directory is listed only after the destructor has run.
TEST(GifRecorder, unfinishedRecordingLeavesNoFile) {
  test::TempDir dir;
  {
    GifRecorder gif;
    ASSERT_TRUE(gif.open(dir.file("run.gif"), screenWidth, screenHeight)) << gif.error();
    const std::vector<std::uint8_t> a = picture(base), b = picture(glyph);
    ASSERT_TRUE(gif.frame(0, a.data(), makePalette(0)));
    ASSERT_TRUE(gif.frame(1, b.data(), makePalette(0)));
  }
  EXPECT_TRUE(dir.entries().empty());
}

// A second open on the same object drops the first recording, file included, and starts afresh:
// the frame at time 0 is accepted again and the new file holds just its own single image.
TEST(GifRecorder, reopeningAbandonsTheUnfinishedFile) {
  test::TempDir dir;
  GifRecorder gif;
  const std::vector<std::uint8_t> a = picture(base);
  ASSERT_TRUE(gif.open(dir.file("first.gif"), screenWidth, screenHeight));
  ASSERT_TRUE(gif.frame(0, a.data(), makePalette(0)));
  ASSERT_TRUE(gif.open(dir.file("second.gif"), screenWidth, screenHeight));
  ASSERT_TRUE(gif.frame(0, a.data(), makePalette(0)));
  ASSERT_TRUE(gif.finish(1)) << gif.error();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"second.gif"});
  EXPECT_EQ(playGif(dir.file("second.gif")).images.size(), 1u);
}

// A sequence of calls that ends in a refusal, with a piece of the message expected. That text
// matters because a chain also gives false if an earlier call is refused; it shows that the
// intended rule was the one that stopped it.
struct Misuse {
  const char* name;
  std::function<bool(GifRecorder&, const std::uint8_t*)> calls;  // false when refused
  const char* says;
};

const Misuse misuses[] = {
    {"timeGoesBack",
     [](GifRecorder& g, const std::uint8_t* p) {
       return g.frame(2.0, p, makePalette(0)) && g.frame(1.0, p, makePalette(0));
     },
     "comes before"},
    {"finishBeforeTheLastFrame",
     [](GifRecorder& g, const std::uint8_t* p) { return g.frame(2.0, p, makePalette(0)) && g.finish(1.0); },
     "comes before"},
    {"timeNotANumber", [](GifRecorder& g, const std::uint8_t* p) { return g.frame(std::nan(""), p, makePalette(0)); },
     "out of range"},
    {"noFrameAtAll", [](GifRecorder& g, const std::uint8_t*) { return g.finish(1.0); }, "no picture"},
    {"indexBeyondThePalette",
     [](GifRecorder& g, const std::uint8_t*) {
       std::vector<std::uint8_t> bad(screenWidth * screenHeight, 2);
       // 200 lies far outside the valid 0 to 15, and the bad pixel is in the second row, so a
       // check of the first row alone would miss it.
       bad[1234] = 200;
       return g.frame(0.0, bad.data(), makePalette(0));
     },
     "beyond the 16"},
};

class GifMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(GifMisuse, isRefusedAndLeavesNoFile) {
  test::TempDir dir;
  const std::string path = dir.file("run.gif");
  GifRecorder gif;
  ASSERT_TRUE(gif.open(path, screenWidth, screenHeight));
  const std::vector<std::uint8_t> pixels = picture(base);
  EXPECT_FALSE(GetParam().calls(gif, pixels.data()));
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // message begins with the path.
  EXPECT_EQ(gif.error().rfind(path + ": ", 0), 0u) << gif.error();
  EXPECT_NE(gif.error().find(GetParam().says), std::string::npos) << gif.error();
  // After a refusal the recording cannot be rescued: even a finish at a valid later time must fail
  // and leave the directory empty.
  EXPECT_FALSE(gif.finish(10.0));
  EXPECT_TRUE(dir.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, GifMisuse, ::testing::ValuesIn(misuses),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vw
