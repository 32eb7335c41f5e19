#pragma once
// The saver's window on one output: a fullscreen xdg-shell toplevel whose own
// surface is black (one pixel stretched by the viewporter), with the picture
// in a subsurface over the 4:3 area at the output's real pixels (an output
// with scale 2 gets a picture twice its logical size). Only the picture has
// a buffer of its size; a second one is made only while the compositor still
// reads the first, and each present sends only the rectangles that changed.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/display_backend.hpp"
#include "platform/picture/layout.hpp"
#include "platform/wayland/globals.hpp"

namespace vw::wayland {

using picture::Layout;
using picture::Region;

// Where the picture's buffer goes on an output of `width` x `height` real
// pixels at `scale`: the picture's area rounded out to whole logical pixels
// (the subsurface sits at a logical position), black in the few pixels it
// rounds out by.
struct PictureGeometry {
  Layout layout;              // the picture in the output's real pixels
  int x = 0, y = 0;           // the buffer's corner in real pixels, a multiple of scale
  int width = 0, height = 0;  // the buffer's size, multiples of scale
};
PictureGeometry pictureGeometry(int width, int height, int scale, bool wholeNumbersOnly);

class Window {
 public:
  // The window, asked fullscreen on `output`; it is shown once configured.
  Window(const Globals& globals, wl_output* output, int scale);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool configured() const { return configured_; }
  bool closeAsked() const { return closeAsked_; }
  // Brings the window up to the frame (`argb`: its palette); `force` redraws
  // after a new mode or scale. Called with every frame, drawn or not, so that
  // the frame's changed parts tell what differs from the one shown. True when
  // something was sent.
  bool draw(const core::Frame& frame, const std::array<std::uint32_t, 16>& argb, int modeWidth, int modeHeight,
            int scale, bool force);
  // Shows the window black (mapping it), before the first picture.
  void showBlack(int modeWidth, int modeHeight, int scale);
  // Whether a present has something to do here (configured anew, or a
  // buffer held back a frame).
  bool wantsDraw() const { return wantsDraw_; }

 private:
  struct Buffer;
  Buffer* freeBuffer(int width, int height);
  void placeBackground(int logicalWidth, int logicalHeight);
  bool logicalSize(int modeWidth, int modeHeight, int scale, int& width, int& height) const;
  void commitWindow(int logicalWidth, int logicalHeight, const PictureGeometry& geometry, int scale);

  static const xdg_surface_listener xdgSurfaceListener;
  static const xdg_toplevel_listener toplevelListener;

  const Globals& g_;
  wl_surface* surface_ = nullptr;
  xdg_surface* xdgSurface_ = nullptr;
  xdg_toplevel* toplevel_ = nullptr;
  wp_viewport* viewport_ = nullptr;
  wl_buffer* background_ = nullptr;
  int backgroundWidth_ = 0, backgroundHeight_ = 0;  // what the background covers, logical
  wl_surface* picture_ = nullptr;
  wl_subsurface* subsurface_ = nullptr;
  std::vector<std::unique_ptr<Buffer>> buffers_;

  int width_ = 0, height_ = 0;  // logical size from the configure
  int pendingWidth_ = 0, pendingHeight_ = 0;
  bool configured_ = false;
  bool closeAsked_ = false;
  bool wantsDraw_ = true;
  bool wholeNumbersOnly_;
  int shownScale_ = 0;
  PictureGeometry shownGeometry_;
  std::vector<picture::AreaScaler> scaler_;  // one, for a layout that is not a whole-number one
  bool windowDue_ = true;                    // the window itself must commit (a configure to answer)
  // What the compositor shows (the buffer committed last), and whether it is
  // the frame before the one handed in, so that the frame's changed parts
  // are what differs from it.
  std::vector<std::uint8_t> shown_;
  bool inStep_ = false;
  const Buffer* committed_ = nullptr;
  std::array<std::uint32_t, 16> shownArgb_{};
};

}  // namespace vw::wayland
