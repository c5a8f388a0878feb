// The terminal platform: k4 in the terminal it was started from. Keys are
// decoded from what the terminal sends (or, when standard input is a file
// or a pipe, are its bytes), the screen is drawn with character cells or,
// where the terminal shows images, as the picture itself, and time is the
// real clock.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platforms/host/piped_bytes.h"
#include "platforms/host/platform.h"
#include "platforms/terminal/terminal_device.h"
#include "platforms/terminal/terminal_graphics.h"
#include "platforms/terminal/terminal_input.h"
#include "platforms/terminal/terminal_keys.h"
#include "platforms/terminal/terminal_renderer.h"

namespace k4 {

class TerminalPlatform : public Platform {
 public:
  // The terminal device is opened; `graphics` is how to draw, its questions not
  // yet asked.
  TerminalPlatform(TerminalDevice& device, TerminalGraphics graphics);

  Clock::time_point now() override { return Clock::now(); }
  void collect(InputSink& sink) override;
  void wait(const Step& step) override;
  void present(const View& view) override;
  void restore() override;
  std::string gone() const override { return terminal_gone_ ? "the terminal was closed" : ""; }

  // Takes what was typed before k4 started (queued, but not ending the
  // start-up pause), asks the terminal what it shows and waits for the
  // answers at most kFirstFrameWait: later answers are taken as they come.
  void start();
  // Called before start(), where the locale names no UTF-8: the terminal
  // is asked whether it decodes UTF-8 all the same (one two-byte character
  // written, the cursor's column read back), among the first questions;
  // where it does, cells are drawn with `unicode` (half blocks and all).
  void ask_utf8(TerminalCaps unicode);

  // A question unanswered for this long, with nothing at all coming from
  // the terminal meanwhile, is taken as lost.
  static constexpr std::chrono::seconds kAnswerWait{5};
  // On the way out, the longest wait for the last answer; where the
  // terminal has not answered yet, until this long after the first
  // question (a silent terminal is not waited for).
  static constexpr std::chrono::seconds kExitWait{3};
  static constexpr std::chrono::seconds kFirstAnswerWait{2};

 private:
  void read_terminal(InputSink& sink);
  void read_answers();
  void take_reply(const TerminalEvent& reply);
  // Keys to the sink, replies to the graphics, reports to answered(); with
  // `sink` null, keys are kept as typed ahead.
  void deliver(InputSink* sink, std::vector<TerminalEvent> events, bool pressed_now);
  void answered(const TerminalEvent& report);
  void send(std::string_view bytes);
  void redraw();
  void render();
  void flush();
  // Where the answers are read apart from the keys (keys from a file or a
  // pipe), while some are awaited; else -1.
  int awaited_answers_fd() const;

  // Pacing. Where the terminal answers its device attributes, each frame
  // ends with that question (the fence): its answer says that the
  // terminal has taken the frame, and until it comes no other frame is
  // drawn: the views shown meanwhile merge into the newest. The terminal
  // answers in order, so each answer is the one to the oldest question
  // out. A question unanswered for kAnswerWait of silence is lost; a lost fence
  // stops the fences (frames are drawn as the output drains) until the
  // terminal answers again.
  enum class Asker { Graphics, Start, Fence };
  struct Question {
    Asker asker;
    Clock::time_point asked;
  };
  // Sends `bytes`, questions of `asker` among them.
  void ask(std::string_view bytes, Asker asker);
  void ask_graphics() { ask(graphics_.take_questions(), Asker::Graphics); }
  // Takes the questions out too long as lost.
  void expire();
  bool frame_in_flight() const;
  // The key decoders told what is awaited.
  void tell_awaiting();
  std::deque<Question> questions_;
  // The answer to the UTF-8 question is awaited (until the device
  // attributes asked after it are answered).
  bool utf8_awaited_ = false;
  TerminalCaps unicode_caps_;
  bool answering_ = false;  // the terminal answers the device attributes
  Clock::time_point last_heard_{};  // when the terminal last sent anything

  TerminalDevice& device_;
  TerminalGraphics graphics_;
  TerminalSize size_;
  TerminalInput input_;
  // Standard input is not the terminal: the terminal's own descriptor, if
  // readable, brings its answers, decoded apart.
  int answers_fd_ = -1;
  TerminalInput answers_;
  std::vector<TerminalEvent> typed_ahead_;
  // The newest view, and whether the terminal has not been shown it yet.
  const Screen* screen_ = nullptr;
  int focus_row_ = 1;
  std::string notice_;  // said where the hint is (View::notice)
  bool bell_ = false;   // a view to draw rang the bell (View::bell)
  bool stale_ = false;
  // A frame not yet wholly written: the terminal is not waited for; the
  // rest goes out as it reads, and only then is the newest view drawn.
  std::string out_;
  std::size_t out_sent_ = 0;
  // Standard input when it is not the terminal.
  PipedBytes piped_;
  bool terminal_gone_ = false;
  int alternate_scroll_ = -1;  // as the terminal answered (DECRPM); -1: no answer yet
  bool keyboard_protocol_ = false;  // the terminal knows it; its flags were pushed
  TerminalKeys keys_;
};

// The line k4 prints when standard output is not a terminal.
inline constexpr const char* kNotATerminal =
    "k4: standard output is not a terminal; run k4 in a terminal, or use k4 --headless or k4 --window\n";
// The line k4 prints when it is a background job that cannot wait for the
// terminal.
inline constexpr const char* kNotForeground =
    "k4: the terminal belongs to another job, and k4 cannot wait for it; run k4 in the foreground\n";

}  // namespace k4
