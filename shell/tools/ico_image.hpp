#pragma once
// Reads the first image of an icon file as the window icon wants it: RGBA, rows top-down.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qb::tools {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // red, green, blue, alpha; rows from the top
};

// The first directory entry must be an uncompressed 32-bit bitmap (BITMAPINFOHEADER with the
// doubled height, bottom-up blue, green, red, alpha rows, followed by the AND mask).
Result<RgbaImage> ico_first_image(std::string_view ico);

// C++ source defining kDefaultWindowIcon from a 48 by 48 image.
Result<std::string> render_default_icon_source(const RgbaImage& image);

}  // namespace qb::tools
