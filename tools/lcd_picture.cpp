// SPDX-License-Identifier: MIT
#include "tools/lcd_picture.h"

#include <png.h>

#include <cstdint>
#include <vector>

namespace tool {
namespace {

// Sizes in image pixels: each dot is a square with a gap to the next, as a panel's dots are.
constexpr unsigned kDot = 3;
constexpr unsigned kDotPitch = kDot + 1;
constexpr unsigned kCellGap = kDotPitch;  // between character cells
constexpr unsigned kBorder = 6 * kDotPitch;
constexpr unsigned kCursorRow = sim::Hd44780::kGlyphRows - 1;  // the underline cursor's row

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kPanel{150, 190, 40};  // a yellow-green backlit panel
constexpr Rgb kUnlit{138, 176, 36};  // a dot off shows faintly against the panel
constexpr Rgb kLit{28, 44, 20};

}  // namespace

bool WriteLcdPicture(const sim::Hd44780& controller, const std::string& path, std::string& error) {
  const sim::LcdGeometry& geometry = controller.Geometry();
  const unsigned cellWidth = sim::Hd44780::kGlyphColumns * kDotPitch;
  const unsigned cellHeight = sim::Hd44780::kGlyphRows * kDotPitch;
  const unsigned width = 2 * kBorder + geometry.columns * (cellWidth + kCellGap) - kCellGap;
  const unsigned height = 2 * kBorder + geometry.rows * (cellHeight + kCellGap) - kCellGap;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
  auto paint = [&](unsigned x0, unsigned y0, unsigned w, unsigned h, Rgb colour) {
    for (unsigned y = y0; y < y0 + h; ++y) {
      for (unsigned x = x0; x < x0 + w; ++x) {
        const std::size_t at = (std::size_t{y} * width + x) * 3;
        pixels[at] = colour.r;
        pixels[at + 1] = colour.g;
        pixels[at + 2] = colour.b;
      }
    }
  };
  paint(0, 0, width, height, kPanel);
  const auto cursor = controller.CursorCell();
  for (unsigned row = 0; row < geometry.rows; ++row) {
    for (unsigned column = 0; column < geometry.columns; ++column) {
      auto glyph = controller.Glyph(controller.CodeAt(row, column));
      if (!controller.DisplayOn()) glyph.fill(0);
      if (cursor && cursor->first == row && cursor->second == column) {
        // A blinking cursor is shown in its on phase, the whole cell lit.
        if (controller.BlinkOn()) glyph.fill(0x1F);
        if (controller.CursorOn()) glyph[kCursorRow] = 0x1F;
      }
      const unsigned x0 = kBorder + column * (cellWidth + kCellGap);
      const unsigned y0 = kBorder + row * (cellHeight + kCellGap);
      for (unsigned dy = 0; dy < sim::Hd44780::kGlyphRows; ++dy) {
        for (unsigned dx = 0; dx < sim::Hd44780::kGlyphColumns; ++dx) {
          const bool lit = ((glyph[dy] >> (sim::Hd44780::kGlyphColumns - 1 - dx)) & 1) != 0;
          paint(x0 + dx * kDotPitch, y0 + dy * kDotPitch, kDot, kDot, lit ? kLit : kUnlit);
        }
      }
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) == 0) {
    error = "cannot write the display's picture to " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace tool
