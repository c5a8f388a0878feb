// The window platform: the screen pixel for pixel in an SDL window, keys
// from SDL's key and text events, the bell through SDL audio.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platforms/common/framebuffer.h"
#include "platforms/common/platform.h"
#include "platforms/window/bell.h"
#include "platforms/window/keyboard_input.h"
#include "platforms/window/layout.h"
#include "platforms/window/piped_input.h"
#include "platforms/window/signal_watch.h"

namespace k4 {

struct WindowSettings {
  Shape shape = Shape::Square;
  int scale = 3;  // the largest scale up to this that fits the display
  bool keys_from_stdin = false;  // standard input's bytes are the keys
};

class WindowPlatform : public Platform {
 public:
  // Initialises SDL's video and opens the window; nothing (with the reason
  // in `error`) when there is no display to open it on.
  static std::unique_ptr<WindowPlatform> open(const WindowSettings& settings, std::string& error);
  ~WindowPlatform() override;

  Clock::time_point now() override { return Clock::now(); }
  void collect(InputSink& sink) override;
  void wait(Clock::time_point deadline, int fd) override;
  void present(const View& view) override;
  void restore() override;

  // What the window shows right now, drawn afresh: width x height 0xAARRGGBB
  // words, row-major. For tests and screenshots.
  std::vector<std::uint32_t> capture(int& width, int& height);
  SDL_Window* window() const { return window_; }
  const Bell& bell() const { return bell_; }

 private:
  WindowPlatform(const WindowSettings& settings) : settings_(settings) {}
  bool create(std::string& error);
  void handle(const SDL_Event& event, InputSink& sink);
  void paste(bool primary_selection, InputSink& sink);
  void drop_file(char* path, InputSink& sink);
  void command(WindowCommand command);
  void show();
  void draw();

  WindowSettings settings_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::unique_ptr<SignalWatch> signals_;
  KeyboardInput keyboard_;
  // Standard input, when it is not a terminal.
  std::unique_ptr<PipedInput> piped_;
  Bell bell_;
  std::vector<std::uint32_t> argb_;
  const Screen* screen_ = nullptr;  // the newest view
  std::uint64_t bells_heard_ = 0;
  bool exposed_ = false;  // the window needs drawing whatever the screen did
  bool restored_ = false;
};

}  // namespace k4
