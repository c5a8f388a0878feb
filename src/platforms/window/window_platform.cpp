#include "platforms/window/window_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platforms/driver/program_source.h"
#include "platforms/host/program_file_source.h"
#include "platforms/host/signals.h"
#include "platforms/window/icon.h"
#include "platforms/window/lost_display.h"
#include "platforms/window/window_manager.h"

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

// What a window too small for the whole picture keeps in view, in machine
// pixels: the cell after the last character on the focus row (at the
// prompt, the end of the line being typed; in a run, where output goes).
Rect focus_cell(const Screen& screen, int focus_row) {
  constexpr int kRowHeight = kPixelHeight / kTextRows;
  const int row = std::clamp(focus_row, 1, kTextRows);
  int column = screen.width();
  while (column > 0 && (screen.cell(row, column) == 0 || screen.cell(row, column) == ' ')) --column;
  column = std::min(column + 1, screen.width());
  const int width = kPixelWidth / std::max(screen.width(), 1);
  return {(column - 1) * width, (row - 1) * kRowHeight, width, kRowHeight};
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
  WindowPicture::prepare();
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (has_env("DISPLAY") && (!driver || std::strcmp(driver, "x11") == 0)) let_failed_requests_pass();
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
  const SDL_Rect usable = usable_bounds();
  const Shape shape = settings_.shape;
  const int comfortable = comfortable_scale(shape, usable.w, usable.h);
  const int scale =
      settings_.scale > 0 ? fitting_scale(shape, usable.w, usable.h, settings_.scale) : comfortable;
  minimum_scale_ = minimum_scale(comfortable);
  const Rect size = picture_size(shape, scale);
  // Hidden until its icon and smallest size are set, so that a window
  // manager knows them when it first places the window.
  window_ = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             size.width, size.height,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (!window_) {
    error = SDL_GetError();
    return false;
  }
  fit_minimum_size();
  set_icon();
  if (!picture_.open(window_, error)) return false;
  SDL_ShowWindow(window_);
  frame_sight_ = std::make_unique<FrameSight>(window_);
  // From now on a lost display ends k4 with status 1 (and, once the hook
  // is set, keeps the program first).
  watch_for_lost_display(nullptr);
  waker_ = std::make_unique<Waker>();
  if (settings_.keys_from_stdin) piped_ = std::make_unique<PipedBytes>(STDIN_FILENO);
  SDL_StartTextInput();
  return true;
}

// The desktop's area for windows on the window's display (that of a common
// screen when the driver cannot say).
SDL_Rect WindowPlatform::usable_bounds() const {
  SDL_Rect usable{0, 0, 0, 0};
  const int display = window_ ? std::max(SDL_GetWindowDisplayIndex(window_), 0) : 0;
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
    usable = {0, 0, 1280, 1024};
  return usable;
}

// The window may not be made smaller than the picture at its smallest scale.
void WindowPlatform::fit_minimum_size() {
  const Rect smallest = picture_size(settings_.shape, minimum_scale_);
  SDL_SetWindowMinimumSize(window_, smallest.width, smallest.height);
}

void WindowPlatform::set_icon() {
  constexpr int kSize = 4 * kIconGrid;
  std::vector<std::uint32_t> argb = icon_argb(kSize);
  if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
          argb.data(), kSize, kSize, 32, kSize * int(sizeof(std::uint32_t)), SDL_PIXELFORMAT_ARGB8888)) {
    SDL_SetWindowIcon(window_, icon);
    SDL_FreeSurface(icon);
  }
}

WindowPlatform::~WindowPlatform() { restore(); }

void WindowPlatform::on_lost_display(std::function<void()> hook) {
  watch_for_lost_display(std::move(hook));
}

void WindowPlatform::collect(InputSink& sink) {
  hand_signals_to(sink);
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle(event, sink);
  if (piped_) piped_->collect(sink);
  if (picture_.flashing() && Clock::now() >= flash_until_) {
    picture_.set_flash(false);
    exposed_ = true;
  }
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
  if (text && *text) sink.pasted(text, false);
  SDL_free(text);
}

// A file dropped on the window is typed in as `k4 FILE` types it.
void WindowPlatform::drop_file(char* path, InputSink& sink) {
  std::string bytes, error;
  if (path && read_whole_file(path, bytes, error))
    sink.type_in(std::make_unique<ProgramTextSource>(std::move(bytes)));
  SDL_free(path);
}

void WindowPlatform::handle(const SDL_Event& event, InputSink& sink) {
  switch (event.type) {
    case SDL_QUIT: return sink.leave();
    case SDL_USEREVENT:  // the waker's: a signal, piped input, a file
      return;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        exposed_ = true;
      return;
    case SDL_SYSWMEVENT:  // the frame's (see FrameSight)
      if (frame_sight_ && frame_sight_->changes(event)) exposed_ = true;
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
    case WindowCommand::ToggleFullScreen: toggle_full_screen(); break;
    case WindowCommand::ToggleShape: {
      const Shape was = settings_.shape;
      settings_.shape = was == Shape::Square ? Shape::Monitor : Shape::Square;
      fit_minimum_size();
      // A window of its own size takes the new shape at the same scale
      // (or the largest that fits, when the taller shape does not); a full
      // screen or a maximised window only draws the picture anew.
      const Uint32 flags = SDL_GetWindowFlags(window_);
      if (!own_full_screen_ && !(flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED))) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        const SDL_Rect usable = usable_bounds();
        int scale = std::max(whole_scale(was, w, h), minimum_scale_);
        scale = std::max(fitting_scale(settings_.shape, usable.w, usable.h, scale), minimum_scale_);
        const Rect size = picture_size(settings_.shape, scale);
        SDL_SetWindowSize(window_, size.width, size.height);
      }
      break;
    }
  }
  exposed_ = true;
}

// Full screen by the window manager; without one, the window itself is
// moved and sized to cover its display, and put back as it was.
void WindowPlatform::toggle_full_screen() {
  if (own_full_screen_) {
    own_full_screen_ = false;
    SDL_SetWindowSize(window_, before_full_screen_.w, before_full_screen_.h);
    SDL_SetWindowPosition(window_, before_full_screen_.x, before_full_screen_.y);
    return;
  }
  const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (full || manager_does_full_screen(window_)) {
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    return;
  }
  SDL_Rect screen{0, 0, 0, 0};
  if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(window_), 0), &screen) != 0 ||
      screen.w <= 0 || screen.h <= 0)
    return;
  SDL_GetWindowPosition(window_, &before_full_screen_.x, &before_full_screen_.y);
  SDL_GetWindowSize(window_, &before_full_screen_.w, &before_full_screen_.h);
  own_full_screen_ = true;
  // The size first: the X server's report of the move would otherwise
  // bring SDL the old size after the new one.
  SDL_SetWindowSize(window_, screen.w, screen.h);
  SDL_SetWindowPosition(window_, screen.x, screen.y);
  SDL_RaiseWindow(window_);
}

void WindowPlatform::wait(const Step& step) {
  Clock::time_point deadline = step.deadline;
  // SDL waits for its events alone: the waker turns piped input (while the
  // driver wants bytes) and the step's descriptor into one.
  if (piped_) piped_->want(step.bytes_wanted);
  if (waker_) waker_->watch(piped_ ? piped_->wait_fd() : -1, step.wait_fd);
  // A visual bell ends on time, whatever else happens.
  if (picture_.flashing()) deadline = std::min(deadline, flash_until_);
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
  if (view.bell && !bell_.ring() && window_) flash();
  if (!window_) return;
  if (view.notice != notice_) {
    notice_ = view.notice;
    std::string title = notice_.empty() ? std::string(kWindowTitle) : "Korvel K4 - " + notice_;
    for (char& c : title)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';  // see kWindowTitle
    SDL_SetWindowTitle(window_, title.c_str());
  }
  frame_ = render_frame(*screen_);
  // Only what changed since the last frame is drawn, unless the window
  // needs drawing whole.
  focus_ = focus_cell(*screen_, view.focus_row);
  if (exposed_) update_sight();
  picture_.show(frame_, settings_.shape, exposed_, focus_);
  exposed_ = false;
}

// Without sound the bell is seen: a frame flashes around the picture for a
// moment (and a window manager may mark the window).
void WindowPlatform::flash() {
  flash_until_ = Clock::now() + kFlash;
  picture_.set_flash(true);
  SDL_FlashWindow(window_, SDL_FLASH_BRIEFLY);
}

// The picture as it stands, drawn whole into the window (exposed, resized,
// reshaped).
void WindowPlatform::show() {
  exposed_ = false;
  update_sight();
  picture_.show(frame_, settings_.shape, true, focus_);
}

// The part of the window its frame leaves in sight, asked again of X when
// the window was exposed, resized or its frame changed.
void WindowPlatform::update_sight() {
  if (!frame_sight_) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  picture_.set_sight(frame_sight_->in_sight(w, h));
}

std::vector<std::uint32_t> WindowPlatform::capture(int& width, int& height) {
  return picture_.capture(settings_.shape, width, height);
}

void WindowPlatform::restore() {
  if (restored_) return;
  restored_ = true;
  stop_watching_display();
  waker_.reset();
  piped_.reset();
  frame_sight_.reset();
  bell_.close();
  picture_.close();
  if (window_) SDL_DestroyWindow(window_);
  window_ = nullptr;
  SDL_Quit();
}

}  // namespace k4
