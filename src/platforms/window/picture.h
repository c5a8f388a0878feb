// How the 320x200 picture reaches the window.
//
// By default k4 scales it into the window's own surface itself and sends
// only the part that changed: on X11 that is a shared-memory image, with no
// GPU pipeline loaded (a GL driver costs some 90 MB and, under Xvfb, more
// time per frame than the copy). Where the video driver has no surface of
// its own (Wayland), or SDL_RENDER_DRIVER names a renderer, an SDL renderer
// draws it instead.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platforms/driver/framebuffer.h"
#include "platforms/window/layout.h"

namespace k4 {

class WindowPicture {
 public:
  WindowPicture() = default;
  WindowPicture(const WindowPicture&) = delete;
  WindowPicture& operator=(const WindowPicture&) = delete;
  ~WindowPicture() { close(); }

  // Sets SDL's hints the choice depends on; call before SDL_Init.
  static void prepare();
  // Chooses the way for `window`; false (with SDL's reason) when none works.
  bool open(SDL_Window* window, std::string& error);
  void close();

  // Shows `frame` at `shape`: what changed since the last frame shown, or
  // everything when `whole` (the window was exposed or resized, the shape
  // changed), the window's size is new or, in a window too small for the
  // whole picture, it moved to keep `focus` (the cursor's cell, in machine
  // pixels) in view.
  void show(const Pixels& frame, Shape shape, bool whole, const Rect& focus = {});
  // The part of the window in sight (see FrameSight), where the picture is
  // placed; empty for the whole window.
  void set_sight(const Rect& sight) { sight_ = sight; }
  // What the window shows (a window of a new size drawn first): width x
  // height 0xAARRGGBB words, row-major.
  std::vector<std::uint32_t> capture(Shape shape, int& width, int& height);
  // The visual bell: a frame in the machine's white around the window's
  // edge, drawn over the picture from the next show() on until it is
  // switched off again.
  void set_flash(bool on);
  bool flashing() const { return flash_; }
  // "surface", or the name of SDL's renderer.
  std::string way() const;

 private:
  void show_on_surface(const Pixels& frame, Shape shape, bool whole);
  void show_with_renderer(const Pixels& frame, Shape shape);
  void draw_with_renderer(const Pixels& frame, Shape shape);
  bool lay_out(SDL_Surface* surface, Shape shape);
  // The part of a window of width x height in sight.
  Rect in_sight(int width, int height) const;
  // The picture's place in a window of width x height: place_picture's in
  // the part in sight, following the focus from where it was.
  Rect place(Shape shape, int width, int height) const;
  void copy(const Pixels& frame, int x0, int x1, int dy0, int dy1);
  // Draws (draw(band)) and sends the surface's rows top to bottom - 1,
  // columns left to right - 1, in bands where the surface is large.
  template <class Draw>
  void send_rows(int top, int bottom, int left, int right, Draw draw);
  void pages(int top, int bottom, int advice);
  // The four bars of the flash's frame in a window of width x height.
  static void flash_bars(int width, int height, SDL_Rect bars[4]);

  SDL_Window* window_ = nullptr;
  // The surface way: the surface the layout below was made for.
  SDL_Surface* surface_ = nullptr;
  // Sending the surface copies it out (X11), so that its memory may be
  // given back once sent.
  bool give_back_ = false;
  int surface_w_ = 0, surface_h_ = 0;
  Shape shape_ = Shape::Square;
  // Where the picture is, and the part of the window it covers (the same
  // unless the window is too small for it).
  Rect place_, visible_;
  Rect focus_, sight_;
  Rect laid_in_;  // the part in sight the layout was made for
  // For each column (row) of the window that shows the picture, from the
  // left (top) of `visible_`, the picture's column (row) it shows; and the
  // first of these showing each picture column (row) or any after it, with
  // one more entry for the end.
  std::vector<int> source_x_, source_y_, first_x_, first_y_;
  std::uint32_t colours_[16] = {};
  // The renderer way.
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::vector<std::uint32_t> argb_;
  // The frame on the window, and whether there is one.
  Pixels shown_{};
  bool have_shown_ = false;
  bool flash_ = false;
};

}  // namespace k4
