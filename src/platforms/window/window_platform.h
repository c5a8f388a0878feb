// The window platform: the screen pixel for pixel in an SDL window, keys
// from SDL's key and text events, the bell through SDL audio.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platforms/common/framebuffer.h"
#include "platforms/common/key_script.h"
#include "platforms/common/platform.h"
#include "platforms/window/bell.h"
#include "platforms/window/keyboard_input.h"
#include "platforms/window/layout.h"
#include "platforms/window/picture.h"
#include "platforms/window/piped_input.h"
#include "platforms/window/signal_watch.h"

namespace k4 {

struct WindowSettings {
  Shape shape = Shape::Square;
  // The first size: this scale, or the largest below it that fits the
  // desktop; 0 for the largest that fits it comfortably.
  int scale = 0;
  bool keys_from_stdin = false;  // standard input's bytes are the keys
};

// The window's title: what it is, and how to leave.
inline constexpr const char* kWindowTitle = "Korvel K4 \xE2\x80\x94 type end korvel to leave";

class WindowPlatform : public Platform {
 public:
  // Initialises SDL's video and opens the window; nothing (with the reason
  // in `error`) when there is no display to open it on.
  static std::unique_ptr<WindowPlatform> open(const WindowSettings& settings, std::string& error);
  ~WindowPlatform() override;

  Clock::time_point now() override { return Clock::now(); }
  bool collect(Machine& machine) override;
  void wait(Clock::time_point deadline) override;
  void present(const Screen& screen) override;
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
  bool handle(const SDL_Event& event, Machine& machine);
  void paste(bool primary_selection);
  void drop_file(char* path);
  void command(WindowCommand command);
  void draw();
  void set_icon();
  void fit_minimum_size();
  SDL_Rect usable_bounds() const;
  void measure_display();
  Clock::duration frame_period() const { return frame_period_; }

  WindowSettings settings_;
  SDL_Window* window_ = nullptr;
  WindowPicture picture_;
  Frame frame_{};  // the screen's picture, as last rendered
  int minimum_scale_ = 1;
  std::unique_ptr<SignalWatch> signals_;
  KeyboardInput keyboard_;
  // Pasted text and dropped files, typed in as a file is: a line at a time
  // whenever the machine waits for a key, so that nothing is lost.
  KeyScript typed_in_;
  const Machine* machine_ = nullptr;
  // Standard input, when it is not a terminal.
  std::unique_ptr<PipedInput> piped_;
  Bell bell_;
  std::uint64_t shown_version_ = 0;
  std::uint64_t bells_heard_ = 0;
  bool shown_any_ = false;
  bool exposed_ = true;   // the window needs drawing whatever the screen did
  bool pending_ = false;  // a change waits for the next frame
  Clock::time_point last_frame_{};
  Clock::duration frame_period_ = kFramePeriod;  // one refresh of the display, at least kFramePeriod
  bool restored_ = false;
};

}  // namespace k4
