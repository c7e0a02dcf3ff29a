#include "ico_image.hpp"

#include <sstream>

namespace qb::tools {

namespace {

std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

}  // namespace

Result<RgbaImage> ico_first_image(std::string_view ico) {
  if (ico.size() < 6 + 16 || le16(ico, 0) != 0 || le16(ico, 2) != 1 || le16(ico, 4) == 0)
    return make_error("not an icon file");
  const std::uint32_t size = le32(ico, 6 + 8), offset = le32(ico, 6 + 12);
  if (offset > ico.size() || size > ico.size() - offset) return make_error("first image lies outside the file");
  const auto image = ico.substr(offset, size);
  if (image.starts_with("\x89PNG")) return make_error("first image is PNG, expected a bitmap");
  if (image.size() < 40 || le32(image, 0) < 40) return make_error("first image has no BITMAPINFOHEADER");

  const auto header_size = le32(image, 0);
  const auto width = static_cast<std::int32_t>(le32(image, 4));
  const auto doubled = static_cast<std::int32_t>(le32(image, 8));
  const auto bits = le16(image, 14), compression = le32(image, 16);
  if (bits != 32 || compression != 0) return make_error("first image is not an uncompressed 32-bit bitmap");
  if (width <= 0 || width > 256 || doubled != 2 * width) return make_error("first image has unexpected dimensions");

  const auto height = width;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  if (image.size() < header_size + stride * height) return make_error("first image is truncated");

  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(stride * height);
  for (int row = 0; row < height; ++row) {
    const auto* source = image.data() + header_size + stride * (height - 1 - row);  // bottom-up
    auto* target = out.pixels.data() + stride * row;
    for (int x = 0; x < width; ++x) {
      target[x * 4 + 0] = static_cast<std::uint8_t>(source[x * 4 + 2]);
      target[x * 4 + 1] = static_cast<std::uint8_t>(source[x * 4 + 1]);
      target[x * 4 + 2] = static_cast<std::uint8_t>(source[x * 4 + 0]);
      target[x * 4 + 3] = static_cast<std::uint8_t>(source[x * 4 + 3]);
    }
  }
  return out;
}

Result<std::string> render_default_icon_source(const RgbaImage& image) {
  if (image.width != 48 || image.height != 48 || image.pixels.size() != 48 * 48 * 4)
    return make_error("the window icon must be the 48 by 48 image, found " + std::to_string(image.width) +
                      " by " + std::to_string(image.height));
  std::ostringstream out;
  out << "// Generated from icons/icon.ico by qb_default_icon. Do not edit.\n"
         "#include \"app/context/default_icon.hpp\"\n\n"
         "namespace qb::context {\n\n"
         "const unsigned char kDefaultWindowIcon[9216] = {";
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    if (i % 24 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(image.pixels[i]) << ',';
  }
  out << "\n};\n\n}  // namespace qb::context\n";
  return out.str();
}

}  // namespace qb::tools
