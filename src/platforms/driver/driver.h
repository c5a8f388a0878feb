// The driver: every rule about input, time, frames and saving, once, for
// every platform.
//
// A platform realises the console and nothing more. It pushes what its
// user did into the driver's sink as facts (a key pressed or released,
// text pasted, bytes piped, a file to type in, stop, end of input, leave),
// calls step() with its clock, shows the screen (and rings the bell) when
// the step says so, and waits until the step's deadline or until input
// arrives. What the facts mean (key texts, the stop key, what ends the
// start-up pause) the driver decides, with the keymap. The browser, which cannot block, calls step() from
// its animation frames; the others go through drive().
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/keyboard.h"
#include "platforms/driver/clock.h"
#include "platforms/driver/keymap.h"
#include "platforms/driver/typed_bytes.h"
#include "shell/machine.h"

namespace k4 {

// One tick of the machine's 18.2 Hz clock.
inline constexpr auto kTickPeriod = std::chrono::nanoseconds(54945055);
// Shortest time between two frames (about 60 a second).
inline constexpr auto kFramePeriod = std::chrono::microseconds(16667);

// Keys typed in from somewhere other than the keyboard, pulled as the
// machine takes them: a program file, for one.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The next key; nothing when none is ready yet or the source has ended.
  virtual std::optional<Key> next() = 0;
  // Every key has been handed out.
  virtual bool ended() const = 0;
  // While nothing is ready: a descriptor that becomes readable when more
  // may be, or -1.
  virtual int wait_fd() const { return -1; }
};

// Why the store goes to a rescue file rather than to its file.
enum class RescueWhy {
  NotKept,     // it never goes to the file: FILE was loaded without --edit
  Stopped,     // typing FILE in was stopped: FILE is not written over
  Unfinished,  // k4 ended while FILE was still being typed in
  Failed,      // saving to the file failed on the way out
  Ended,       // k4 was ended from outside (a signal, the display lost) or
               // by a failure, with the store kept nowhere else
};

// What the line beside the screen says instead of how to leave. A lasting
// notice (a save that fails) stays as long as it holds; any other shows
// for kNoticeTime, and then how to leave is shown again.
struct Notice {
  std::string text;  // empty: none
  bool lasting = false;
  friend bool operator==(const Notice&, const Notice&) = default;
};
inline constexpr auto kNoticeTime = std::chrono::seconds(8);

// Keeps the store in a file: the driver decides when, the keeper how.
class StoreKeeper {
 public:
  virtual ~StoreKeeper() = default;
  // Writes the store now; false when it could not (the old file is then as
  // it was; the keeper says why on the screen, notice(), and at exit).
  virtual bool keep(const ProgramStore& store) = 0;
  // The store was not kept on the way out, for `why`.
  virtual void not_kept(std::string_view why) = 0;
  // Writes the store to a rescue file (the same one each time in a run);
  // false when even that failed. The default keeps nothing.
  virtual bool rescue(const ProgramStore&, RescueWhy) { return false; }
  // The store goes to the file; false: only ever to a rescue file.
  virtual bool keeps_file() const { return true; }
  // k4 ends in a way its user did not choose (`how`: "ended by SIGHUP",
  // "the display was lost"); what the keeper says at exit names where the
  // store is kept. Called before the last save.
  virtual void ended(std::string_view /*how*/) {}
  // What the screen says about keeping now (a save that fails, an outside
  // change kept aside), or none.
  virtual Notice notice() const { return {}; }
};

// How soon after a change the store is kept.
inline constexpr auto kKeepDelay = std::chrono::seconds(1);

// What a step asks of the platform.
struct Step {
  bool present = false;  // show the screen now
  bool bell = false;     // with present: the bell rang since the last frame
  bool exited = false;   // the machine is done (or the platform asked to leave)
  // Call step() again no later than this (max(): only when input arrives).
  Clock::time_point deadline = Clock::time_point::max();
  // Also wake when this descriptor is readable (a source waits on it), or -1.
  int wait_fd = -1;
  // Bytes of piped standard input the driver takes now, at most; 0: none
  // (what waits to be typed is enough, or the input has ended). A platform
  // reads no more than this before the next step, and waits on the pipe
  // only while it is not 0.
  std::size_t bytes_wanted = 0;
};

// What a platform knows of its user's keyboard and of the world, as facts
// in the host's terms mapped to k4's; every platform pushes the same ones.
// A key pressed, a paste and a file to type in end the start-up pause;
// keys typed ahead and piped bytes do not.
class InputSink {
 public:
  virtual ~InputSink() = default;
  // A key went down (or repeats while held).
  virtual void key_pressed(const KeyPress& press) = 0;
  // A key went up, where the keyboard reports that (KeyPress::release_reported).
  virtual void key_released(PhysicalKey key) = 0;
  // Text pasted, UTF-8, the whole paste in one call; `typed_ahead` as for
  // a key. Typed in as paste_bytes() has it, after whatever waits.
  virtual void pasted(std::string_view utf8, bool typed_ahead) = 0;
  // A piece of a paste as it arrives, whole UTF-8 characters; `more`: the
  // paste goes on in the next call (its last piece, which may be empty,
  // says false). Each piece is typed in as it comes, so that a paste is
  // never held whole and one that never ends is typed all the same. A sink
  // that takes pastes whole may take each piece as one.
  virtual void paste_piece(std::string_view utf8, bool typed_ahead, bool more) {
    if (!utf8.empty() || !more) pasted(utf8, typed_ahead);
  }
  // The next bytes of piped standard input, one stream however it was cut
  // into reads: a CR that ends one call and an LF that starts the next are
  // one Enter.
  virtual void piped(std::string_view bytes) = 0;
  // A stop from outside the keyboard (the page's Stop button): ends a run.
  virtual void stop() = 0;
  // SIGINT: ends a run; while FILE is typed in, stops typing it in;
  // otherwise ends k4.
  virtual void interrupt() = 0;
  // A file to type in after whatever waits (dropped, opened).
  virtual void type_in(std::unique_ptr<KeySource> source) = 0;
  // Piped standard input has ended: the machine exits once it has taken
  // every key before.
  virtual void end_of_input() = 0;
  // The user or the system asks k4 to end (window closed, SIGTERM).
  virtual void leave() = 0;
};

struct DriverSettings {
  // Statements (steps of work) a second; 0 is full speed.
  std::uint64_t speed = 0;
  // A run's share of one step; read on `clock` (the real clock when empty).
  Clock::duration slice = std::chrono::milliseconds(4);
  // Chunks of work in one step at most, whatever the clock says (about a
  // millisecond of work), so that a platform whose input comes while a step
  // runs looks at it often. A page, whose input waits for the step to
  // return anyway, lets the slice alone bound it.
  int most_chunks = 32;
  // Shortest time between two frames while the machine works. A platform
  // whose display paces its steps (a page's animation frames, 16.67 ms
  // apart at 60 Hz) sets it a little under the display's frame, so that no
  // frame of the display is left without its picture.
  Clock::duration frame_period = kFramePeriod;
  std::function<Clock::time_point()> clock;
};

class Driver : public InputSink {
 public:
  explicit Driver(Machine& machine, DriverSettings settings = {});

  // Typed in first, after the start-up pause: FILE. Its last key taken is
  // what first_typed_in() reports.
  void type_first(std::unique_ptr<KeySource> source);
  // With a keeper, the store is kept kKeepDelay after it changes (never
  // while FILE is still being typed in) and once more by finish(). Where
  // it may not go to its file (the keeper keeps no file, or typing FILE in
  // was stopped), what changed after FILE goes to a rescue file instead.
  void keep_with(StoreKeeper* keeper) { keeper_ = keeper; }
  // The last save, on the way out, also after a failure: to the file, else
  // to a rescue file. True when the store is kept where it belongs or needs
  // no keeping; false (with a message) when it could not be, or FILE was
  // not wholly typed in. A later call writes only what changed since: a
  // second one, with nothing new, keeps nothing twice.
  bool finish();
  // Keeps the store now, where it goes, if it changed since it was last
  // kept (the page is hidden, say): any number of times, and the run goes
  // on. Nothing while FILE is still being typed in (false then). True when
  // the store is kept or needs no keeping.
  bool keep_now();
  // What the line beside the screen says instead of how to leave, as of
  // the last step, or empty: that Ctrl+C stops typing FILE in, how saving
  // goes.
  const std::string& notice() const { return shown_notice_; }
  void type_in(std::unique_ptr<KeySource> source) override;

  void key_pressed(const KeyPress& press) override;
  void key_released(PhysicalKey key) override;
  void pasted(std::string_view utf8, bool typed_ahead) override;
  void paste_piece(std::string_view utf8, bool typed_ahead, bool more) override;
  void piped(std::string_view bytes) override;
  void stop() override;
  void interrupt() override;
  void end_of_input() override;
  void leave() override;

  // Does the work that is due at `now` and says what the platform does next.
  Step step(Clock::time_point now);
  // Bytes typed in and not yet handed to the machine.
  std::size_t typed_waiting() const { return typed_waiting_; }

  // Statements a second while a program runs from now on; 0: full speed.
  void set_speed(std::uint64_t speed) { settings_.speed = speed; }

  // Read by the platform: the screen and the machine's status.
  const Screen& screen() const { return machine_.screen(); }
  int focus_row() const { return machine_.focus_row(); }
  MachineStatus status() const { return machine_.status(); }
  // The start-up pause is over: the title is up. A recording begins with
  // the first frame from here on, not with the blank screen of the pause.
  bool started_up() const { return machine_.status() != MachineStatus::Pausing; }
  bool running_program() const { return machine_.running_program(); }
  bool left() const { return left_; }
  // FILE's last key has been taken by the machine (or there was no FILE).
  bool first_typed_in() const;
  // Text typed in (a file, a paste, piped bytes) waits to be handed over,
  // or keys of it wait in the machine's queue.
  bool typing_in() const;
  const ProgramStore& store() const { return machine_.store(); }
  const Machine& machine() const { return machine_; }

  // Typed bytes held waiting at most: piped input is read on only while
  // fewer wait (a keyboard is read whatever waits).
  static constexpr std::size_t kTypedAhead = 1 << 16;

 private:
  // What waits to be typed, in the order it arrived: keys from the
  // keyboard, bytes typed in as redirected input, or a source pulled key
  // by key.
  struct Entry {
    enum class Kind { Keys, Bytes, Source } kind;
    std::deque<Key> keys;
    TypedBytes bytes;
    RedirectedInput line_ends;  // a paste's own; piped bytes share pipe_line_ends_
    std::unique_ptr<KeySource> source;
    bool first = false;  // FILE
    bool piped = false;  // Bytes of standard input
  };

  void pressed(bool typed_ahead);
  void take(const KeyDecision& decision);
  void pending_keys(Key key);
  void pending_bytes(std::string_view bytes, bool piped, bool continues_paste = false);
  void stop_typing_first();
  bool diverted() const;
  bool keep_changes();
  void note_typed_in();
  Notice wanted_notice() const;
  bool show_notice(Clock::time_point now);
  void keep_if_due(Clock::time_point now);
  void feed();
  bool typing_allowed() const;
  std::optional<Key> next_typed(Entry& entry);
  void give_ticks(Clock::time_point now);
  std::uint64_t budget(Clock::time_point now);

  Machine& machine_;
  DriverSettings settings_;
  KeyboardRules keyboard_;
  StoreKeeper* keeper_ = nullptr;
  std::uint64_t kept_version_ = 0;
  Clock::time_point changed_at_{};
  std::deque<Entry> pending_;
  // Standard input's line ends, carried from one read to the next.
  RedirectedInput pipe_line_ends_;
  std::size_t typed_waiting_ = 0;
  // A paste is arriving in pieces: the next joins it (its entry, while
  // that is the last); its last piece so far ended in CR.
  bool paste_open_ = false;
  bool paste_ended_cr_ = false;
  std::uint64_t pushed_ = 0;           // keys handed to the machine
  std::uint64_t first_end_ = 0;        // pushed_ after FILE's last key
  std::uint64_t typed_end_ = 0;        // pushed_ after the last key typed in
  bool first_pending_ = false;         // FILE is not yet wholly handed over
  bool first_stopped_ = false;         // typing FILE in was stopped
  bool typed_in_noted_ = false;        // typed_in_version_ is set
  std::uint64_t typed_in_version_ = 0;  // the store's version once FILE was typed in
  std::string shown_notice_;
  Notice wanted_notice_;                 // as the rules last had it
  Clock::time_point wanted_since_{};
  bool started_ = false;
  bool left_ = false;
  bool input_ended_ = false;
  Clock::time_point next_tick_{};
  Clock::time_point last_frame_{};
  Clock::time_point speed_clock_{};  // when a paced run last earned steps
  double speed_credit_ = 0;
  std::uint64_t chunk_seed_ = 1;
  std::uint64_t shown_version_ = ~std::uint64_t{0};  // none shown yet
  std::uint64_t shown_bells_ = 0;  // the screen's bells as of the last frame
};

}  // namespace k4
