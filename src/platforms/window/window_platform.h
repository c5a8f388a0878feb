// The window platform: the screen pixel for pixel in an SDL window, keys
// from SDL's key and text events, the bell through SDL audio.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platforms/driver/framebuffer.h"
#include "platforms/host/piped_bytes.h"
#include "platforms/host/platform.h"
#include "platforms/window/bell.h"
#include "platforms/window/keyboard_input.h"
#include "platforms/window/layout.h"
#include "platforms/window/picture.h"
#include "platforms/window/waker.h"
#include "platforms/window/window_manager.h"

namespace k4 {

struct WindowSettings {
  Shape shape = Shape::Square;
  // The first size: this scale, or the largest below it that fits the
  // desktop; 0 for the largest that fits it comfortably.
  int scale = 0;
  bool keys_from_stdin = false;  // standard input's bytes are the keys
};

// The window's title: what it is, and how to leave (or, while there is
// one, the driver's notice: how saving goes).
// ASCII only: SDL writes the title into WM_NAME as it stands, where
// window managers read it as Latin-1.
inline constexpr const char* kWindowTitle = "Korvel K4 - end korvel leaves, Ctrl+C stops a run";

class WindowPlatform : public Platform {
 public:
  // Initialises SDL's video and opens the window; nothing (with the reason
  // in `error`) when there is no display to open it on.
  static std::unique_ptr<WindowPlatform> open(const WindowSettings& settings, std::string& error);
  ~WindowPlatform() override;

  Clock::time_point now() override { return Clock::now(); }
  void collect(InputSink& sink) override;
  void wait(const Step& step) override;
  void present(const View& view) override;
  void restore() override;

  // Called when the connection to the display breaks, before k4 ends with
  // status 1 (it must keep the program, and call neither SDL nor X).
  void on_lost_display(std::function<void()> hook);

  // What the window shows right now: width x height 0xAARRGGBB words,
  // row-major. For tests and screenshots.
  std::vector<std::uint32_t> capture(int& width, int& height);
  SDL_Window* window() const { return window_; }
  // How the picture is drawn: "surface", or SDL's renderer's name.
  std::string picture_way() const { return picture_.way(); }
  const Bell& bell() const { return bell_; }

 private:
  WindowPlatform(const WindowSettings& settings) : settings_(settings) {}
  bool create(std::string& error);
  void handle(const SDL_Event& event, InputSink& sink);
  void paste(bool primary_selection, InputSink& sink);
  void drop_file(char* path, InputSink& sink);
  void command(WindowCommand command);
  void toggle_full_screen();
  void show();
  void update_sight();
  void flash();
  void set_icon();
  void fit_minimum_size();
  SDL_Rect usable_bounds() const;

  WindowSettings settings_;
  SDL_Window* window_ = nullptr;
  WindowPicture picture_;
  std::unique_ptr<FrameSight> frame_sight_;
  Pixels frame_{};  // the newest view's picture
  Rect focus_;  // its cursor's cell
  int minimum_scale_ = 1;
  // Full screen made by the window itself (no window manager does it), and
  // where the window was before.
  bool own_full_screen_ = false;
  SDL_Rect before_full_screen_{0, 0, 0, 0};
  std::unique_ptr<Waker> waker_;
  KeyboardInput keyboard_;
  // Standard input, when it is not a terminal.
  std::unique_ptr<PipedBytes> piped_;
  Bell bell_;
  const Screen* screen_ = nullptr;  // the newest view
  // How long the visual bell shows, and when the one showing ends.
  static constexpr auto kFlash = std::chrono::milliseconds(150);
  Clock::time_point flash_until_{};
  std::string notice_;  // shown in the title instead of how to leave
  bool exposed_ = false;  // the window needs drawing whatever the screen did
  bool restored_ = false;
};

}  // namespace k4
