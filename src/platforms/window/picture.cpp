#include "platforms/window/picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace k4 {

namespace {

// A variable that is set but empty counts as not asked.
bool renderer_asked() {
  const char* asked = std::getenv("SDL_RENDER_DRIVER");
  return asked && *asked;
}

}  // namespace

void WindowPicture::prepare() {
  // The window's surface is the video driver's own framebuffer, not a
  // texture of a GL renderer that SDL would make for it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
}

bool WindowPicture::open(SDL_Window* window, std::string& error) {
  close();
  window_ = window;
  SDL_Surface* surface = renderer_asked() ? nullptr : SDL_GetWindowSurface(window);
  if (surface && surface->format->BytesPerPixel == 4) {
    // X11's framebuffer is sent with XShmPutImage or XPutImage, and SDL
    // waits for the server to have it (XSync).
    const char* driver = SDL_GetCurrentVideoDriver();
    give_back_ = driver && std::strcmp(driver, "x11") == 0;
    return true;
  }
  // A surface of another depth: SDL's software renderer draws on it; no
  // surface at all: whatever renderer the video driver has.
  if (!surface) renderer_ = SDL_CreateRenderer(window, -1, 0);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_)
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 kPixelWidth, kPixelHeight);
  if (!texture_) {
    error = SDL_GetError();
    close();
    return false;
  }
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
  argb_.assign(std::size_t(kPixelWidth) * kPixelHeight, 0xFF000000u);
  return true;
}

void WindowPicture::close() {
  // The texture goes first: destroying a renderer frees its textures too, and the pointer would
  // then be stale.
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  // With no surface remembered, the next lay_out() rebuilds its tables even if SDL hands out the
  // same address again.
  surface_ = nullptr;
  have_shown_ = false;
}

std::string WindowPicture::way() const {
  SDL_RendererInfo info{};
  if (renderer_ && SDL_GetRendererInfo(renderer_, &info) == 0) return info.name;
  return window_ ? "surface" : "";
}

void WindowPicture::set_flash(bool on) {
  if (on == flash_) return;
  flash_ = on;
  have_shown_ = false;  // the next show draws everything, with or without the frame
}

void WindowPicture::flash_bars(int width, int height, SDL_Rect bars[4]) {
  // One fiftieth of the shorter side, at least 2 pixels: a 960x600 window gets bars 12 thick.
  const int t = std::max(2, std::min(width, height) / 50);
  bars[0] = {0, 0, width, t};
  bars[1] = {0, height - t, width, t};
  bars[2] = {0, 0, t, height};
  bars[3] = {width - t, 0, t, height};
}

Rect WindowPicture::in_sight(int width, int height) const {
  const Rect whole{0, 0, width, height};
  if (sight_.width <= 0 || sight_.height <= 0) return whole;
  const int left = std::clamp(sight_.x, 0, width), top = std::clamp(sight_.y, 0, height);
  const int right = std::clamp(sight_.x + sight_.width, left, width);
  const int bottom = std::clamp(sight_.y + sight_.height, top, height);
  if (right == left || bottom == top) return whole;
  return {left, top, right - left, bottom - top};
}

Rect WindowPicture::place(Shape shape, int width, int height) const {
  const Rect in = in_sight(width, height);
  const Rect was{place_.x - in.x, place_.y - in.y, place_.width, place_.height};
  Rect r = place_picture(shape, in.width, in.height, focus_, was);
  r.x += in.x;
  r.y += in.y;
  return r;
}

void WindowPicture::show(const Pixels& frame, Shape shape, bool whole, const Rect& focus) {
  if (!window_) return;
  focus_ = focus;
  if (renderer_)
    show_with_renderer(frame, shape);
  else
    show_on_surface(frame, shape, whole);
  shown_ = frame;
  have_shown_ = true;
}

// Drawing and presenting are separate steps because capture() has to read the pixels between them.
void WindowPicture::show_with_renderer(const Pixels& frame, Shape shape) {
  draw_with_renderer(frame, shape);
  SDL_RenderPresent(renderer_);
}

void WindowPicture::draw_with_renderer(const Pixels& frame, Shape shape) {
  frame_to_argb8888(frame, argb_.data());
  SDL_UpdateTexture(texture_, nullptr, argb_.data(), kPixelWidth * sizeof(std::uint32_t));
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  place_ = place(shape, w, h);
  const SDL_Rect dst{place_.x, place_.y, place_.width, place_.height};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
  if (flash_) {
    SDL_Rect bars[4];
    flash_bars(w, h, bars);
    const std::uint32_t white = kPalette[15];
    SDL_SetRenderDrawColor(renderer_, Uint8(white >> 16), Uint8(white >> 8), Uint8(white), 255);
    SDL_RenderFillRects(renderer_, bars, 4);
  }
}

bool WindowPicture::lay_out(SDL_Surface* surface, Shape shape) {
  const Rect place = this->place(shape, surface->w, surface->h);
  const Rect in = in_sight(surface->w, surface->h);
  if (surface == surface_ && surface->w == surface_w_ && surface->h == surface_h_ && shape == shape_ &&
      place == place_ && in == laid_in_)
    return false;
  laid_in_ = in;
  surface_ = surface;
  surface_w_ = surface->w;
  surface_h_ = surface->h;
  shape_ = shape;
  place_ = place;
  const int x0 = std::max(place_.x, in.x), y0 = std::max(place_.y, in.y);
  visible_ = {x0, y0, std::min(place_.x + place_.width, in.x + in.width) - x0,
              std::min(place_.y + place_.height, in.y + in.height) - y0};
  if (visible_.width <= 0 || visible_.height <= 0) visible_ = {};
  source_x_.resize(std::size_t(visible_.width));
  source_y_.resize(std::size_t(visible_.height));
  for (int x = 0; x < visible_.width; ++x)
    source_x_[x] = (visible_.x - place_.x + x) * kPixelWidth / place_.width;
  for (int y = 0; y < visible_.height; ++y)
    source_y_[y] = (visible_.y - place_.y + y) * kPixelHeight / place_.height;
  first_x_.resize(kPixelWidth + 1);
  first_y_.resize(kPixelHeight + 1);
  for (int c = 0, x = 0; c <= kPixelWidth; ++c) {
    while (x < visible_.width && source_x_[x] < c) ++x;
    first_x_[c] = x;
  }
  for (int r = 0, y = 0; r <= kPixelHeight; ++r) {
    while (y < visible_.height && source_y_[y] < r) ++y;
    first_y_[r] = y;
  }
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t rgb = kPalette[i];
    colours_[i] = SDL_MapRGB(surface->format, Uint8(rgb >> 16), Uint8(rgb >> 8), Uint8(rgb));
  }
  return true;
}

void WindowPicture::show_on_surface(const Pixels& frame, Shape shape, bool whole) {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return;
  if (lay_out(surface, shape) || !have_shown_ || flash_) whole = true;
  if (visible_.width == 0 || visible_.height == 0) return;
  if (whole) {
    const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
    const std::uint32_t w = kPalette[15];
    const Uint32 white = SDL_MapRGB(surface->format, Uint8(w >> 16), Uint8(w >> 8), Uint8(w));
    SDL_Rect bars[4];
    flash_bars(surface->w, surface->h, bars);
    send_rows(0, surface->h, 0, surface->w, [&](const SDL_Rect& band) {
      SDL_FillRect(surface, &band, black);
      copy(frame, 0, kPixelWidth, band.y - visible_.y, band.y + band.h - visible_.y);
      for (const SDL_Rect& bar : bars) {
        SDL_Rect part;
        if (flash_ && SDL_IntersectRect(&bar, &band, &part)) SDL_FillRect(surface, &part, white);
      }
    });
    return;
  }
  // The smallest box holding every pixel that changed.
  int x0 = kPixelWidth, x1 = 0, y0 = kPixelHeight, y1 = 0;
  for (int y = 0; y < kPixelHeight; ++y) {
    const std::uint8_t* now = frame.data() + y * kPixelWidth;
    const std::uint8_t* was = shown_.data() + y * kPixelWidth;
    if (std::memcmp(now, was, kPixelWidth) == 0) continue;
    int first = 0, last = kPixelWidth - 1;
    while (now[first] == was[first]) ++first;
    while (now[last] == was[last]) --last;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last + 1);
    y0 = std::min(y0, y);
    y1 = y + 1;
  }
  if (y1 == 0 || first_x_[x1] == first_x_[x0] || first_y_[y1] == first_y_[y0]) return;
  send_rows(visible_.y + first_y_[y0], visible_.y + first_y_[y1], visible_.x + first_x_[x0],
            visible_.x + first_x_[x1],
            [&](const SDL_Rect& band) { copy(frame, x0, x1, band.y - visible_.y, band.y + band.h - visible_.y); });
}

template <class Draw>
void WindowPicture::send_rows(int top, int bottom, int left, int right, Draw draw) {
  // The surface is the window's size: in full screen on a large display it
  // alone would hold some 33 MB (3840x2160). Its first kKept bytes of rows
  // stay in memory; the rows below are drawn and sent a band at a time,
  // each band's memory given back once the X server has taken its copy.
  constexpr std::size_t kKept = std::size_t(16) << 20, kBand = std::size_t(2) << 20;
  const std::size_t pitch = std::size_t(surface_->pitch);
  const int kept = give_back_ ? int(std::min(kKept / pitch, std::size_t(surface_->h))) : surface_->h;
  const int rows = std::max(1, int(kBand / pitch));
  for (int y = top; y < bottom;) {
    const int end = y < kept ? std::min(bottom, kept) : std::min(bottom, y + rows);
    const SDL_Rect band{left, y, right - left, end - y};
#ifdef MADV_POPULATE_WRITE
    if (y >= kept) pages(y, end, MADV_POPULATE_WRITE);
#endif
    draw(band);
    SDL_UpdateWindowSurfaceRects(window_, &band, 1);
    if (y >= kept) pages(y, end, MADV_DONTNEED);
    y = end;
  }
}

// Advises the system of the pages wholly inside the surface's rows top to
// bottom - 1: MADV_DONTNEED gives them back (sent, they are drawn again
// before they are next sent; a page of shared memory keeps what it holds,
// one of the process's own comes back as zeros); MADV_POPULATE_WRITE takes
// them again in one call rather than a fault for each (where the kernel
// cannot, each is taken at its first write, as before).
void WindowPicture::pages(int top, int bottom, int advice) {
  static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(surface_->pixels);
  const auto pitch = std::uintptr_t(surface_->pitch);
  const std::uintptr_t from = (base + std::uintptr_t(top) * pitch + page - 1) / page * page;
  const std::uintptr_t to = (base + std::uintptr_t(bottom) * pitch) / page * page;
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, advice);
}

// Draws the picture's columns x0 to x1 - 1 on the rows of `visible_` from
// dy0 to dy1 - 1 (clamped to it), and nothing else, on the surface.
void WindowPicture::copy(const Pixels& frame, int x0, int x1, int dy0, int dy1) {
  dy0 = std::max(dy0, 0);
  dy1 = std::min(dy1, visible_.height);
  if (dy0 >= dy1) return;
  const bool lock = SDL_MUSTLOCK(surface_);
  if (lock && SDL_LockSurface(surface_) != 0) return;
  const int dx0 = first_x_[x0], dx1 = first_x_[x1];
  auto* pixels = static_cast<std::uint8_t*>(surface_->pixels);
  const std::uint32_t* above = nullptr;
  for (int dy = dy0; dy < dy1; ++dy) {
    auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(visible_.y + dy) * surface_->pitch) +
                visible_.x;
    const int sy = source_y_[dy];
    if (above && source_y_[dy - 1] == sy) {
      std::memcpy(row + dx0, above + dx0, std::size_t(dx1 - dx0) * sizeof(std::uint32_t));
    } else {
      const std::uint8_t* source = frame.data() + sy * kPixelWidth;
      for (int dx = dx0; dx < dx1; ++dx) row[dx] = colours_[source[source_x_[dx]] & 15];
    }
    above = row;
  }
  if (lock) SDL_UnlockSurface(surface_);
}

std::vector<std::uint32_t> WindowPicture::capture(Shape shape, int& width, int& height) {
  width = height = 0;
  if (!window_) return {};
  if (renderer_) {
    // A renderer reads back the frame it is drawing, not the one shown.
    draw_with_renderer(shown_, shape);
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                             width * int(sizeof(std::uint32_t))) != 0)
      pixels.clear();
    SDL_RenderPresent(renderer_);
    return pixels;
  }
  // What was shown, drawn whole again (the window's size may have changed,
  // and the memory of what was sent may have been given back) and kept.
  const bool give_back = give_back_;
  give_back_ = false;
  show_on_surface(shown_, shape, true);
  give_back_ = give_back;
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return {};
  width = surface->w;
  height = surface->h;
  std::vector<std::uint32_t> pixels(std::size_t(width) * height);
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return {};
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(
                          surface->pixels) + std::size_t(y) * surface->pitch);
    for (int x = 0; x < width; ++x) {
      Uint8 r = 0, g = 0, b = 0;
      SDL_GetRGB(row[x], surface->format, &r, &g, &b);
      pixels[std::size_t(y) * width + x] = 0xFF000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b;
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  return pixels;
}

}  // namespace k4
