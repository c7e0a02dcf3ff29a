// The window's default icon is the icon file's first image, turned top-down and into RGBA.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tools/ico_image.hpp"
#include "app/context/default_icon.hpp"

namespace {

void put16(std::string& out, unsigned v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>(v >> 8); }
void put32(std::string& out, std::uint32_t v) { put16(out, v & 0xFFFF), put16(out, v >> 16); }

// One-image icon file: `bottom_up_bgra` rows from the bottom, as the format stores them.
std::string make_ico(int size, const std::vector<std::uint8_t>& bottom_up_bgra, unsigned bits = 32) {
  std::string image;
  put32(image, 40), put32(image, size), put32(image, 2 * size);
  put16(image, 1), put16(image, bits);
  put32(image, 0), put32(image, 0), put32(image, 0), put32(image, 0), put32(image, 0), put32(image, 0);
  image.append(bottom_up_bgra.begin(), bottom_up_bgra.end());
  image.append(static_cast<std::size_t>(size) * 4, '\0');  // AND mask, 4 bytes a row for small sizes

  std::string ico;
  put16(ico, 0), put16(ico, 1), put16(ico, 1);
  ico += static_cast<char>(size), ico += static_cast<char>(size), ico += '\0', ico += '\0';
  put16(ico, 1), put16(ico, bits), put32(ico, static_cast<std::uint32_t>(image.size())), put32(ico, 22);
  return ico + image;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(IcoImage, FirstImageIsTurnedTopDownAndIntoRgba) {
  // 2 by 2, every pixel different, so a missed flip or channel swap shows.
  const std::vector<std::uint8_t> bottom_up = {
      // bottom row: blue, green, red, alpha
      1, 2, 3, 4, 5, 6, 7, 8,
      // top row
      9, 10, 11, 12, 13, 14, 15, 16,
  };
  auto image = qb::tools::ico_first_image(make_ico(2, bottom_up));
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{
                               11, 10, 9, 12, 15, 14, 13, 16,  // top row first, red and blue swapped
                               3, 2, 1, 4, 7, 6, 5, 8,
                           }));
}

TEST(IcoImage, RefusesWhatIsNotAnUncompressed32BitBitmap) {
  const std::vector<std::uint8_t> pixels(2 * 2 * 4, 0);
  std::string png = make_ico(2, pixels);
  std::memcpy(png.data() + 22, "\x89PNG", 4);
  std::string truncated = make_ico(2, pixels);
  truncated.resize(22 + 40 + 4);
  const std::string cases[] = {"", "not an icon", make_ico(2, pixels, 24), png, truncated};
  for (const auto& ico : cases) EXPECT_FALSE(qb::tools::ico_first_image(ico).ok()) << ico.size();
  EXPECT_FALSE(qb::tools::render_default_icon_source(*qb::tools::ico_first_image(make_ico(2, pixels))).ok());
}

TEST(DefaultWindowIcon, EqualsTheFirstImageOfTheIconFile) {
  const auto ico = read_file(QB_ICON_ICO);
  ASSERT_FALSE(ico.empty()) << QB_ICON_ICO;
  auto image = qb::tools::ico_first_image(ico);
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_EQ(image->width, qb::context::kDefaultWindowIconWidth);
  ASSERT_EQ(image->height, qb::context::kDefaultWindowIconHeight);
  ASSERT_EQ(image->pixels.size(), sizeof qb::context::kDefaultWindowIcon);
  EXPECT_EQ(std::memcmp(image->pixels.data(), qb::context::kDefaultWindowIcon, image->pixels.size()), 0);

  // The brand mark: transparent margin and gap, #3b82f6 inside each square.
  const auto pixel = [](int x, int y) {
    const auto* p = qb::context::kDefaultWindowIcon + (y * 48 + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(24, 24)[3], 0);
  EXPECT_EQ(pixel(24, 14)[3], 0);
  for (auto [x, y] : {std::pair{14, 14}, {33, 14}, {14, 33}, {33, 33}})
    EXPECT_EQ(pixel(x, y), (std::vector<int>{0x3b, 0x82, 0xf6, 255})) << x << "," << y;
}
