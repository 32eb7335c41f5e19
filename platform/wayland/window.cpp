/*
 * Shows the indexed picture on one output through two surfaces: a black window that follows the
 * compositor's configure events, and a desynchronised subsurface that holds the picture. A
 * configure only records a size and raises flags; the next draw or showBlack commits the window
 * and so answers it. Each draw compares the frame with what the compositor shows, takes a buffer
 * it is not reading, brings that buffer up to date, then sends it with the damaged rectangles. The
 * copies in shown_ and in each buffer's drawn let frames be skipped without losing changes.
 */
#include "platform/wayland/window.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vw::wayland {

using picture::wholeSurface;

PictureGeometry pictureGeometry(int width, int height, int scale, bool wholeNumbersOnly) {
  PictureGeometry g;
  g.layout = picture::layoutFor(width, height, wholeNumbersOnly);
  const Layout& l = g.layout;
  const int s = std::max(1, scale);
  // The corner rounds down and the far edge up. At scale 2, a layout at x 241 and 1437 wide ends
  // at 1678, so the buffer starts at 240 and is 1438 wide.
  g.x = l.x / s * s;
  g.y = l.y / s * s;
  g.width = (l.x + l.width + s - 1) / s * s - g.x;
  g.height = (l.y + l.height + s - 1) / s * s - g.y;
  return g;
}

// A shared-memory buffer of the picture's area and what it shows.
struct Window::Buffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  std::size_t bytes = 0;
  int width = 0, height = 0;
  // Set at the commit and cleared by the release event; while it is set the pixels must not be
  // written.
  bool busy = false;  // the compositor still reads it
  bool valid = false;
  // The indexed picture these pixels were last painted from. With two buffers in turn it may be
  // older than the frame on screen, so each buffer keeps its own.
  std::vector<std::uint8_t> drawn = std::vector<std::uint8_t>(screenWidth * screenHeight);
  std::array<std::uint32_t, 16> argb{};

  ~Buffer() {
    if (buffer) wl_buffer_destroy(buffer);
    if (pixels) munmap(pixels, bytes);
  }
};

namespace {

// The data is the address of the buffer's busy flag. It stays good when the list of buffers
// changes, since each Buffer is allocated on its own.
const wl_buffer_listener bufferListener = {[](void* data, wl_buffer*) { static_cast<bool*>(data)[0] = false; }};

// A buffer in fresh shared memory, all zero (black, as nothing is written);
// null when the memory cannot be had.
wl_buffer* shmBuffer(wl_shm* shm, int width, int height, std::uint32_t** pixels, std::size_t* bytes) {
  const int stride = width * 4;
  const std::size_t size = static_cast<std::size_t>(stride) * height;
  const int fd = memfd_create("voltwing", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return nullptr;
  }
  // Without a pixels pointer the memory is never mapped here, which suits the background: a new
  // memfd reads as zeros once it has its length.
  if (pixels) {
    void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED) {
      ::close(fd);
      return nullptr;
    }
    *pixels = static_cast<std::uint32_t*>(mem);
    *bytes = size;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, so the pool and the descriptor can both go at once.
  wl_shm_pool_destroy(pool);
  ::close(fd);
  return buffer;
}

}  // namespace

const xdg_surface_listener Window::xdgSurfaceListener = {[](void* data, xdg_surface* surface, std::uint32_t serial) {
  auto* w = static_cast<Window*>(data);
  xdg_surface_ack_configure(surface, serial);
  // A configure of 0 by 0 leaves the size to the client; the last real size then stays in force.
  if (w->pendingWidth_ > 0 && w->pendingHeight_ > 0) {
    w->width_ = w->pendingWidth_;
    w->height_ = w->pendingHeight_;
  }
  w->configured_ = true;
  w->wantsDraw_ = true;
  w->windowDue_ = true;  // the acknowledgement goes with the next commit of the window
}};

const xdg_toplevel_listener Window::toplevelListener = {
    // configure
    [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
      auto* w = static_cast<Window*>(data);
      // Only noted here: the xdg_surface configure that closes the sequence puts the size into
      // force.
      w->pendingWidth_ = width;
      w->pendingHeight_ = height;
    },
    // close
    [](void* data, xdg_toplevel*) { static_cast<Window*>(data)->closeAsked_ = true; },
// configure_bounds, wm_capabilities (newer versions than the one bound)
#ifdef XDG_TOPLEVEL_CONFIGURE_BOUNDS_SINCE_VERSION
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
#endif
#ifdef XDG_TOPLEVEL_WM_CAPABILITIES_SINCE_VERSION
    [](void*, xdg_toplevel*, wl_array*) {},
#endif
};

Window::Window(const Globals& globals, wl_output* output, int scale)
    : g_(globals), wholeNumbersOnly_(picture::wholeNumbersOnlyWanted()) {
  surface_ = wl_compositor_create_surface(g_.compositor);
  picture_ = wl_compositor_create_surface(g_.compositor);
  subsurface_ = wl_subcompositor_get_subsurface(g_.subcompositor, picture_, surface_);
  // The picture's frames go to the screen as they come, not with the window's.
  wl_subsurface_set_desync(subsurface_);
  if (g_.viewporter) viewport_ = wp_viewporter_get_viewport(g_.viewporter, surface_);
  xdgSurface_ = xdg_wm_base_get_xdg_surface(g_.wmBase, surface_);
  xdg_surface_add_listener(xdgSurface_, &xdgSurfaceListener, this);
  toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
  xdg_toplevel_add_listener(toplevel_, &toplevelListener, this);
  xdg_toplevel_set_title(toplevel_, "Voltwing");
  xdg_toplevel_set_app_id(toplevel_, "voltwing");
  xdg_toplevel_set_fullscreen(toplevel_, output);
  wl_surface_set_buffer_scale(picture_, std::max(1, scale));
  // A first commit with no buffer attached is what makes the compositor send the first configure;
  // xdg-shell allows no buffer before that.
  wl_surface_commit(surface_);
}

Window::~Window() {
  // Role objects go before the surfaces they were made for: the subsurface before the picture, the
  // toplevel before its xdg_surface, and that before the window's surface.
  buffers_.clear();
  if (subsurface_) wl_subsurface_destroy(subsurface_);
  if (picture_) wl_surface_destroy(picture_);
  if (toplevel_) xdg_toplevel_destroy(toplevel_);
  if (xdgSurface_) xdg_surface_destroy(xdgSurface_);
  if (viewport_) wp_viewport_destroy(viewport_);
  if (surface_) wl_surface_destroy(surface_);
  if (background_) wl_buffer_destroy(background_);
}

void Window::placeBackground(int lw, int lh) {
  // With a viewport the same pixel is merely stretched to the new size; without one, the buffer
  // serves only while its size matches exactly.
  if (background_ && (viewport_ || (backgroundWidth_ == lw && backgroundHeight_ == lh))) {
    if (viewport_) wp_viewport_set_destination(viewport_, lw, lh);
    return;
  }
  if (background_) wl_buffer_destroy(background_);
  background_ = nullptr;
  if (viewport_ && g_.singlePixel) {
    background_ = wp_single_pixel_buffer_manager_v1_create_u32_rgba_buffer(g_.singlePixel, 0, 0, 0, 0xFFFFFFFFu);
  } else {
    // One black pixel stretched, or without a viewporter the whole logical
    // size; never written, so its memory is the compositor's to touch.
    background_ = viewport_ ? shmBuffer(g_.shm, 1, 1, nullptr, nullptr) : shmBuffer(g_.shm, lw, lh, nullptr, nullptr);
  }
  backgroundWidth_ = lw;
  backgroundHeight_ = lh;
  // With background_ left null, the next call tries again to make one.
  if (!background_) return;
  if (viewport_) wp_viewport_set_destination(viewport_, lw, lh);
  wl_surface_attach(surface_, background_, 0, 0);
  wl_surface_damage_buffer(surface_, 0, 0, INT32_MAX, INT32_MAX);
}

Window::Buffer* Window::freeBuffer(int width, int height) {
  // Buffers of an old size are of no more use.
  std::erase_if(buffers_, [&](const auto& b) {
    // A buffer of the old size that is still being read stays until a later call finds it
    // released. Clearing committed_ matters because a new Buffer could get the freed one's address
    // and pass for the one on screen.
    const bool stale = !b->busy && (b->width != width || b->height != height);
    if (stale && b.get() == committed_) committed_ = nullptr;
    return stale;
  });
  for (auto& b : buffers_)
    if (!b->busy) return b.get();
  // The compositor reads the one it has: one more to draw into while it does,
  // and no more (the next present, once one is given back).
  if (buffers_.size() >= 2) return nullptr;
  auto b = std::make_unique<Buffer>();
  b->buffer = shmBuffer(g_.shm, width, height, &b->pixels, &b->bytes);
  if (!b->buffer) return nullptr;
  b->width = width;
  b->height = height;
  wl_buffer_add_listener(b->buffer, &bufferListener, &b->busy);
  buffers_.push_back(std::move(b));
  return buffers_.back().get();
}

bool Window::logicalSize(int modeWidth, int modeHeight, int scale, int& lw, int& lh) const {
  // Before the first configure nothing may be attached, so callers stop here.
  if (!configured_) return false;
  lw = width_;
  lh = height_;
  if (lw <= 0 || lh <= 0) {
    // No size from the compositor: the output's mode.
    lw = modeWidth / scale;
    // The mode is in real pixels: 2160 lines at scale 2 make a logical height of 1080.
    lh = modeHeight / scale;
  }
  return lw > 0 && lh > 0;
}

// The black around the picture and the picture's place go with the window's
// own commit, which also answers the last configure.
void Window::commitWindow(int lw, int lh, const PictureGeometry& geom, int scale) {
  placeBackground(lw, lh);
  wl_subsurface_set_position(subsurface_, geom.x / scale, geom.y / scale);
  wl_surface_commit(surface_);
  windowDue_ = false;
}

void Window::showBlack(int modeWidth, int modeHeight, int scale) {
  scale = std::max(1, scale);
  int lw = 0, lh = 0;
  if (!logicalSize(modeWidth, modeHeight, scale, lw, lh)) return;
  commitWindow(lw, lh, pictureGeometry(lw * scale, lh * scale, scale, wholeNumbersOnly_), scale);
}

bool Window::draw(const core::Frame& frame, const std::array<std::uint32_t, 16>& argb, int modeWidth, int modeHeight,
                  int scale, bool force) {
  const std::uint8_t* surface = frame.surface;
  // frame.changed counts only from the frame just before. If the last call returned early with its
  // changes unsent, this one must compare the whole picture with shown_ instead.
  const bool wasInStep = inStep_;
  inStep_ = false;  // until this frame is shown
  scale = std::max(1, scale);
  int lw = 0, lh = 0;
  if (!logicalSize(modeWidth, modeHeight, scale, lw, lh)) return false;
  const PictureGeometry geom = pictureGeometry(lw * scale, lh * scale, scale, wholeNumbersOnly_);
  const bool newPlace = scale != shownScale_ || geom.layout.x != shownGeometry_.layout.x ||
                        geom.layout.y != shownGeometry_.layout.y || geom.width != shownGeometry_.width ||
                        geom.height != shownGeometry_.height || geom.layout.width != shownGeometry_.layout.width ||
                        geom.layout.height != shownGeometry_.layout.height;
  // A new palette alters pixels whose indices stay the same, so comparing indices would miss it;
  // an empty shown_ means no picture has been sent yet.
  const bool whole = force || newPlace || shownArgb_ != argb || shown_.empty();
  const bool windowCommit = windowDue_ || newPlace;
  // What differs from the frame the compositor shows.
  const std::vector<Region> changed = whole       ? std::vector<Region>{wholeSurface}
                                      : wasInStep ? frame.changed
                                                  : picture::changedRegions(shown_.data(), surface);
  if (!whole && !windowCommit && changed.empty()) {
    // Nothing was sent, yet the frame equals the one on screen, so the next frame's changed parts
    // can be relied on again.
    inStep_ = true;
    wantsDraw_ = false;
    return false;
  }
  Buffer* b = freeBuffer(geom.width, geom.height);
  if (!b) {
    // inStep_ stays false here, so the skipped frame's changes are found by comparison next time.
    wantsDraw_ = true;  // once the compositor gives one back
    return false;
  }
  // The buffer brought up to date from what it showed itself.
  const Layout& l = geom.layout;
  const bool repaint = !b->valid || b->argb != argb || whole;
  // Two different debts: the buffer committed last already holds the shown frame and lacks only
  // what changed since, while the other may be several frames behind and is compared with its own
  // drawn copy.
  const std::vector<Region> owed = repaint           ? std::vector<Region>{wholeSurface}
                                   : b == committed_ ? changed
                                                     : picture::changedRegions(b->drawn.data(), surface);
  // A scaler is kept only for layouts with a scale below 1, and is made anew when the picture's
  // size changes.
  if (l.scale >= 1) {
    scaler_.clear();
  } else if (scaler_.empty() || scaler_.front().width() != l.width || scaler_.front().height() != l.height) {
    scaler_.clear();
    scaler_.emplace_back(l.width, l.height);
  }
  // The picture's offset inside its buffer, from the rounding out: a layout at x 241 in a buffer
  // placed at 240 gives ox 1.
  const int ox = l.x - geom.x, oy = l.y - geom.y;
  for (const Region& r : owed) {
    if (l.scale >= 1) {
      Layout inBuffer = l;
      inBuffer.x = ox;
      inBuffer.y = oy;
      picture::drawRegion(surface, argb, inBuffer, r, reinterpret_cast<std::uint8_t*>(b->pixels), geom.width * 4, 4);
    } else {
      scaler_.front().draw(surface, argb, r, b->pixels + static_cast<std::ptrdiff_t>(oy) * geom.width + ox, geom.width);
    }
  }
  std::memcpy(b->drawn.data(), surface, b->drawn.size());
  b->argb = argb;
  b->valid = true;
  // The compositor is told what differs from the frame it shows.
  wl_surface_set_buffer_scale(picture_, scale);
  wl_surface_attach(picture_, b->buffer, 0, 0);
  if (whole) {
    wl_surface_damage_buffer(picture_, 0, 0, geom.width, geom.height);
  } else {
    // Damage is measured against the frame on screen, not against what was repainted in this
    // buffer. With ox 1 and scale 3, columns 10 to 20 become 31 to 61, sent as a width of 30.
    for (const Region& r : changed) {
      Region p;
      if (l.scale >= 1) {
        p = {ox + r.x0 * l.scale, oy + r.y0 * l.scale, ox + r.x1 * l.scale, oy + r.y1 * l.scale};
      } else {
        // When scaling down, source edges need not fall on pixel edges, so the scaler itself tells
        // which pixels the region reaches.
        const Region a = scaler_.front().affected(r);
        p = {ox + a.x0, oy + a.y0, ox + a.x1, oy + a.y1};
      }
      wl_surface_damage_buffer(picture_, p.x0, p.y0, p.x1 - p.x0, p.y1 - p.y0);
    }
  }
  wl_surface_commit(picture_);
  b->busy = true;
  committed_ = b;
  if (windowCommit) commitWindow(lw, lh, geom, scale);
  // From here shown_, its palette and its geometry describe the committed buffer; the next draw
  // relies on all of them matching it.
  shown_.assign(surface, surface + screenWidth * screenHeight);
  shownArgb_ = argb;
  shownScale_ = scale;
  shownGeometry_ = geom;
  inStep_ = true;
  wantsDraw_ = false;
  return true;
}

}  // namespace vw::wayland
