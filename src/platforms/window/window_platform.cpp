#include "platforms/window/window_platform.h"

#include <algorithm>
#include <cstdlib>

#include "console/cp437.h"
#include "platforms/common/key_script.h"
#include "platforms/common/program_file.h"
#include "platforms/common/signals.h"

namespace k4 {

namespace {

bool has_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// SDL falls back on its offscreen driver when no display answers; a window
// nobody can see is only wanted when SDL_VIDEODRIVER asks for it (tests).
bool unseen_driver_unasked() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return true;
  const std::string name = driver;
  if (name != "offscreen" && name != "dummy") return false;
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  return !asked || name != asked;
}

}  // namespace

std::unique_ptr<WindowPlatform> WindowPlatform::open(const WindowSettings& settings,
                                                     std::string& error) {
  if (!has_env("DISPLAY") && !has_env("WAYLAND_DISPLAY") && !has_env("SDL_VIDEODRIVER")) {
    error = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return nullptr;
  }
  // Only the display that is named is tried (probing the other one prints
  // its own complaints).
  if (!has_env("SDL_VIDEODRIVER") && has_env("DISPLAY") != has_env("WAYLAND_DISPLAY"))
    SDL_SetHint(SDL_HINT_VIDEODRIVER, has_env("DISPLAY") ? "x11" : "wayland");
  // The machine's own loop reacts to signals; SDL must not turn them into
  // SDL_QUIT.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (SDL_Init(SDL_INIT_VIDEO) != 0 || unseen_driver_unasked()) {
    error = SDL_WasInit(SDL_INIT_VIDEO) ? "no display answers" : SDL_GetError();
    SDL_Quit();
    return nullptr;
  }
  std::unique_ptr<WindowPlatform> platform(new WindowPlatform(settings));
  if (!platform->create(error)) {
    platform->restore();
    return nullptr;
  }
  return platform;
}

bool WindowPlatform::create(std::string& error) {
  SDL_Rect usable{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 1 << 14, 1 << 14};
  const int scale = fitting_scale(settings_.shape, usable.w, usable.h, settings_.scale);
  const Rect size = picture_size(settings_.shape, scale);
  window_ = SDL_CreateWindow("Korvel K4", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w,
                             size.h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window_) SDL_SetWindowMinimumSize(window_, kPixelWidth / 2, kPixelHeight / 2);
  if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (window_ && !renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_)
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 kPixelWidth, kPixelHeight);
  if (!texture_) {
    error = SDL_GetError();
    return false;
  }
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
  argb_.assign(std::size_t(kPixelWidth) * kPixelHeight, 0xFF000000u);
  signals_ = std::make_unique<SignalWatch>();
  if (settings_.keys_from_stdin) piped_ = std::make_unique<PipedInput>(STDIN_FILENO);
  SDL_StartTextInput();
  return true;
}

WindowPlatform::~WindowPlatform() { restore(); }

void WindowPlatform::collect(InputSink& sink) {
  if (take_interrupt()) sink.interrupt();
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle(event, sink);
  if (piped_) piped_->collect(sink);
  if (termination_requested()) sink.leave();
  if (exposed_) show();
}

// The clipboard (Ctrl+Shift+V), or the selection (the middle button) where
// there is one, typed in as keys.
void WindowPlatform::paste(bool primary_selection, InputSink& sink) {
  char* text = nullptr;
  if (primary_selection && SDL_HasPrimarySelectionText()) text = SDL_GetPrimarySelectionText();
  if ((!text || !*text) && SDL_HasClipboardText()) {
    SDL_free(text);
    text = SDL_GetClipboardText();
  }
  if (text && *text) {
    sink.key_down();
    sink.typed(utf8_to_cp437(text));
  }
  SDL_free(text);
}

// A file dropped on the window is typed in as `k4 FILE` types it.
void WindowPlatform::drop_file(char* path, InputSink& sink) {
  std::string bytes, error;
  if (path && read_whole_file(path, bytes, error)) {
    sink.key_down();
    sink.type_in(std::make_unique<TextKeySource>(std::move(bytes)));
  }
  SDL_free(path);
}

void WindowPlatform::handle(const SDL_Event& event, InputSink& sink) {
  switch (event.type) {
    case SDL_QUIT: return sink.leave();
    case SDL_USEREVENT:  // a signal or piped input: read by collect()
      return;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        exposed_ = true;
      return;
    case SDL_DROPFILE: return drop_file(event.drop.file, sink);
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button == SDL_BUTTON_MIDDLE) paste(true, sink);
      return;
    case SDL_KEYDOWN:
      if (event.key.keysym.sym == SDLK_v && (event.key.keysym.mod & KMOD_CTRL) &&
          (event.key.keysym.mod & KMOD_SHIFT))
        return paste(false, sink);
      [[fallthrough]];
    case SDL_KEYUP:
    case SDL_TEXTINPUT: return command(keyboard_.handle(event, sink));
    default: return;
  }
}

void WindowPlatform::command(WindowCommand command) {
  switch (command) {
    case WindowCommand::None: return;
    case WindowCommand::ToggleFullScreen: {
      const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
      SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
      break;
    }
    case WindowCommand::ToggleShape: {
      settings_.shape = settings_.shape == Shape::Square ? Shape::Monitor : Shape::Square;
      // A window that has its natural size keeps it at the new shape.
      int w = 0, h = 0;
      SDL_GetWindowSize(window_, &w, &h);
      const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
      if (!full && w % kPixelWidth == 0) {
        const Rect size = picture_size(settings_.shape, w / kPixelWidth);
        SDL_SetWindowSize(window_, size.w, size.h);
      }
      break;
    }
  }
  exposed_ = true;
}

void WindowPlatform::wait(Clock::time_point deadline, int fd) {
  // SDL waits for its events alone: a descriptor to watch is looked at
  // again after a short while.
  if (fd >= 0) deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(20));
  if (deadline == Clock::time_point::max()) {
    SDL_WaitEvent(nullptr);
    return;
  }
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return;
  // Rounded up, so that the wait never ends before the deadline and the
  // loop does not come back to wait for the last fraction of a millisecond.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min<long long>(ms, 1 << 30)));
}

void WindowPlatform::present(const View& view) {
  screen_ = &view.screen;
  if (screen_->bells() != bells_heard_) {
    bells_heard_ = screen_->bells();
    bell_.ring();
  }
  if (!texture_) return;
  frame_to_argb8888(render_frame(*screen_), argb_.data());
  SDL_UpdateTexture(texture_, nullptr, argb_.data(), kPixelWidth * sizeof(std::uint32_t));
  show();
}

// The picture as it stands, drawn into the window.
void WindowPlatform::show() {
  exposed_ = false;
  if (!texture_) return;
  draw();
  SDL_RenderPresent(renderer_);
}

void WindowPlatform::draw() {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  const Rect r = place_picture(settings_.shape, w, h);
  const SDL_Rect dst{r.x, r.y, r.w, r.h};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
}

std::vector<std::uint32_t> WindowPlatform::capture(int& width, int& height) {
  width = height = 0;
  if (!texture_) return {};
  SDL_GetRendererOutputSize(renderer_, &width, &height);
  draw();
  std::vector<std::uint32_t> pixels(std::size_t(width) * height);
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                           width * int(sizeof(std::uint32_t))) != 0)
    pixels.clear();
  SDL_RenderPresent(renderer_);
  return pixels;
}

void WindowPlatform::restore() {
  if (restored_) return;
  restored_ = true;
  signals_.reset();
  piped_.reset();
  bell_.close();
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  SDL_Quit();
}

}  // namespace k4
