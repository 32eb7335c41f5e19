#include "platform/web/web_picture.hpp"

#include <algorithm>
#include <cstring>

namespace vw::web {

namespace {
// A palette entry as the canvas takes it: the bytes R, G, B, A in memory, on
// the little-endian machine WebAssembly is. The scaler averages each byte of
// a word on its own, so it serves this order as well as the desktop's.
std::uint32_t rgbaWord(Rgb6 c) {
  return 0xFF000000u | static_cast<std::uint32_t>(eightBit(c.b)) << 16 |
         static_cast<std::uint32_t>(eightBit(c.g)) << 8 | eightBit(c.r);
}
}  // namespace

picture::Layout WebPicture::placement(int windowWidth, int windowHeight) {
  return picture::layoutFor(std::max(windowWidth, 1), std::max(windowHeight, 1));
}

picture::Region WebPicture::paint(const std::uint8_t* surface, const std::array<Rgb6, 16>& palette, int windowWidth,
                                  int windowHeight) {
  std::array<std::uint32_t, 16> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = rgbaWord(palette[i]);
  bool whole = !valid_ || values != values_;
  if (!valid_ || windowWidth != windowWidth_ || windowHeight != windowHeight_) {
    layout_ = placement(windowWidth, windowHeight);
    scaler_.clear();
    if (layout_.scale < 1) scaler_.emplace_back(layout_.width, layout_.height);
    rgba_.assign(static_cast<std::size_t>(layout_.width) * static_cast<std::size_t>(layout_.height), 0xFF000000u);
    windowWidth_ = windowWidth;
    windowHeight_ = windowHeight;
    whole = true;
  }
  const picture::Region region = whole ? picture::wholeSurface : picture::changedRegion(drawn_.data(), surface);
  if (region.empty()) return {};
  picture::Region drawn;
  if (layout_.scale >= 1) {
    picture::Layout atCorner = layout_;
    atCorner.x = atCorner.y = 0;
    picture::drawRegion(surface, values, atCorner, region, reinterpret_cast<std::uint8_t*>(rgba_.data()),
                        layout_.width * 4, 4);
    const int s = layout_.scale;
    drawn = {region.x0 * s, region.y0 * s, region.x1 * s, region.y1 * s};
  } else {
    drawn = scaler_.front().draw(surface, values, region, rgba_.data(), layout_.width);
  }
  std::memcpy(drawn_.data(), surface, drawn_.size());
  values_ = values;
  valid_ = true;
  return whole ? picture::Region{0, 0, layout_.width, layout_.height} : drawn;
}

}  // namespace vw::web
