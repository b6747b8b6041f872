#pragma once
// JPEG pictures decoded with libjpeg-turbo, the library that wrote them, for comparing pixels.
#include <jpeglib.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace qm::gui_test {

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Our own bytes: a broken picture ends the test process through libjpeg's default error handler.
inline Decoded decode_jpeg(const std::string& bytes) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  Decoded out;
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

// Whether two colours are alike within what JPEG and scaling change.
inline bool alike(std::array<int, 3> a, std::array<int, 3> b, int slack = 40) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > slack) return false;
  }
  return true;
}

}  // namespace qm::gui_test
