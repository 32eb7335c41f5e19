// Snapshot as an indexed PNG: 4 bits a pixel, the 16 palette entries exactly as
// given, so a snapshot names each pixel's colour index as well as its colour.
#include <png.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media/image_writers.hpp"
#include "platform/media/output_file.hpp"

namespace vw {
namespace {

// Everything the libpng calls touch lives here, not in locals, so nothing is
// left for longjmp to clobber and no destructor is skipped by it.
struct PngJob {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  int writeErrno = 0;
  char message[200] = {};
};

void pngError(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are about ancillary details we do not write; keep them off stderr.
void pngWarning(png_structp, png_const_charp) {}

// Our own writer, so that a failing write reports errno rather than "Write Error".
void pngWrite(png_structp png, png_bytep data, std::size_t length) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fwrite(data, 1, length, job->file) != length) {
    job->writeErrno = errno != 0 ? errno : EIO;
    png_error(png, "write failed");
  }
}

// The file is flushed once, on commit.
void pngFlush(png_structp) {}

// Only plain data in this frame: libpng reports errors by longjmp to here.
bool encodePng(PngJob* job, png_bytepp rows, png_uint_32 width, png_uint_32 height, const png_color* palette) {
  job->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, pngError, pngWarning);
  if (!job->png) {
    std::snprintf(job->message, sizeof job->message, "out of memory");
    return false;
  }
  job->info = png_create_info_struct(job->png);
  if (!job->info) {
    png_destroy_write_struct(&job->png, nullptr);
    std::snprintf(job->message, sizeof job->message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(job->png))) {
    png_destroy_write_struct(&job->png, &job->info);
    return false;
  }
  png_set_write_fn(job->png, job, pngWrite, pngFlush);
  png_set_IHDR(job->png, job->info, width, height, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(job->png, job->info, palette, 16);
  png_write_info(job->png, job->info);
  png_write_image(job->png, rows);
  png_write_end(job->png, job->info);
  png_destroy_write_struct(&job->png, &job->info);
  return true;
}

}  // namespace

bool writePng(const std::string& path, const std::uint8_t* pixels, int width, int height, const Palette8& palette,
              std::string& error) {
  if (!pixels || width <= 0 || height <= 0) {
    error = path + ": no picture to write";
    return false;
  }
  // Two pixels a byte, the left one in the high nibble.
  std::size_t w = static_cast<std::size_t>(width);
  std::size_t h = static_cast<std::size_t>(height);
  std::size_t rowBytes = (w + 1) / 2;
  std::vector<png_byte> packed(rowBytes * h, 0);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* in = pixels + y * w;
    png_byte* out = packed.data() + y * rowBytes;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t index = in[x];
      if (index > 15) {
        error = path + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") has colour " +
                std::to_string(index) + ", beyond the 16 of the palette";
        return false;
      }
      out[x / 2] = static_cast<png_byte>(out[x / 2] | (x % 2 == 0 ? index << 4 : index));
    }
  }
  std::vector<png_bytep> rows(h);
  for (std::size_t y = 0; y < h; ++y) rows[y] = packed.data() + y * rowBytes;
  png_color colours[16];
  for (std::size_t i = 0; i < 16; ++i) colours[i] = {palette[i].r, palette[i].g, palette[i].b};

  OutputFile file;
  if (!file.open(path)) {
    error = file.error();
    return false;
  }
  PngJob job;
  job.file = file.stream();
  if (!encodePng(&job, rows.data(), static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), colours)) {
    error = outputName(path) + ": " + (job.writeErrno != 0 ? std::strerror(job.writeErrno) : job.message);
    return false;  // the OutputFile removes what was written
  }
  if (!file.commit()) {
    error = file.error();
    return false;
  }
  return true;
}

}  // namespace vw
