// JPEG pictures of captured pages: libjpeg-turbo's encoder over the rows of a cairo image.
#include "gtk/jpeg.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qm::gtk {
namespace {

// The encoder reports a fatal error by jumping back here instead of ending the process.
struct Failure {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

[[noreturn]] void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<Failure*>(info->err)->back, 1); }
void on_message(j_common_ptr) {}

}  // namespace

std::string encode_jpeg(cairo_surface_t* image, double quality) {
  if (image == nullptr || cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE) return {};
  const cairo_format_t format = cairo_image_surface_get_format(image);
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return {};
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* pixels = cairo_image_surface_get_data(image);
  if (width <= 0 || height <= 0 || pixels == nullptr) return {};

  jpeg_compress_struct info{};
  Failure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = on_error;
  failure.manager.output_message = on_message;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Set before the jump point, so that it is still valid after a jump back.
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  if (setjmp(failure.back) != 0) {
    jpeg_destroy_compress(&info);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  const double clamped = quality < 0 ? 0 : quality > 1 ? 1 : quality;
  jpeg_set_quality(&info, static_cast<int>(clamped * 100 + 0.5), TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // Cairo keeps a pixel as one native-endian 32-bit word: 0xAARRGGBB.
    const auto* source = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::size_t>(info.next_scanline) * stride);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<JSAMPLE>((source[x] >> 16) & 0xff);
      row[3 * x + 1] = static_cast<JSAMPLE>((source[x] >> 8) & 0xff);
      row[3 * x + 2] = static_cast<JSAMPLE>(source[x] & 0xff);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

cairo_surface_t* white_image(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return nullptr;
  }
  cairo_t* cr = cairo_create(image);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  return image;
}

bool draw_scaled(cairo_surface_t* target, cairo_surface_t* source, Box from, Box to) {
  if (target == nullptr || source == nullptr || !(from.width > 0) || !(from.height > 0) || !(to.width > 0) ||
      !(to.height > 0)) {
    return false;
  }
  cairo_t* cr = cairo_create(target);
  cairo_rectangle(cr, to.x, to.y, to.width, to.height);
  cairo_clip(cr);
  cairo_translate(cr, to.x, to.y);
  cairo_scale(cr, to.width / from.width, to.height / from.height);
  cairo_set_source_surface(cr, source, -from.x, -from.y);
  // The edge pixels stand for what lies beyond them, so that the border is not faded by sampling
  // outside the source.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_paint(cr);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(target);
  return drawn;
}

}  // namespace qm::gtk
