#pragma once
// The picture on the page's canvas, at the screen's own pixels and by the
// desktop's rule (platform/picture/layout.hpp): the largest 4:3 area of the
// window, a whole-number enlargement where it is one, else enlarged by the
// next whole number and averaged down. The canvas is that area; the black
// around it is the page's. Only the part that changed is drawn again.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/picture/layout.hpp"
#include "services/display.hpp"

namespace vw::web {

class WebPicture {
 public:
  // The area of a window of `width` x `height` screen pixels.
  static picture::Layout placement(int windowWidth, int windowHeight);

  // Brings the pixels to `surface` in `palette` for a window of that size.
  // Returns the pixels of the area that were drawn (empty: it shows the
  // surface already); all of them when the size or the palette changed.
  picture::Region paint(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette, int windowWidth,
                        int windowHeight);

  // The area's pixels, RGBA bytes, rows of width() pixels.
  const std::uint8_t* rgba() const { return reinterpret_cast<const std::uint8_t*>(rgba_.data()); }
  int width() const { return layout_.width; }
  int height() const { return layout_.height; }

 private:
  bool valid_ = false;
  int windowWidth_ = 0, windowHeight_ = 0;
  picture::Layout layout_;
  std::vector<picture::AreaScaler> scaler_;  // one, when the area is not a whole-number enlargement
  std::array<std::uint32_t, 16> values_{};   // palette entries as RGBA bytes in a word
  std::vector<std::uint32_t> rgba_;
  std::vector<std::uint8_t> drawn_ = std::vector<std::uint8_t>(screenWidth * screenHeight);
};

}  // namespace vw::web
