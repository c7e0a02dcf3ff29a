#pragma once
// The window's default icon: the application icon's 48 by 48 image as raw pixels.

namespace qb::context {

inline constexpr int kDefaultWindowIconWidth = 48;
inline constexpr int kDefaultWindowIconHeight = 48;

// Red, green, blue, alpha (not premultiplied), rows from the top; generated at build time from
// the first image of icons/icon.ico.
extern const unsigned char kDefaultWindowIcon[9216];

}  // namespace qb::context
