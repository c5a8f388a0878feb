#include "platforms/driver/driver.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace k4 {

namespace {

// After a long gap (a suspended process, a hidden tab) the clock does not
// race to catch up: at most this many ticks are given at once.
constexpr int kMostTicksAtOnce = 36;

// Steps of work between two looks at the clock: statements, keys, and the
// rows their output moved on to, so that a statement that prints much (a
// list) ends its chunk. The size varies from chunk to chunk, so that a loop
// of any length is seen at every point of its cycle by the frames, never
// always at the same one (a statement that alone outweighs a chunk ends
// each chunk it is in: the frames show what it left, as a display would
// mostly have shown it).
constexpr std::uint64_t kChunkBase = 700;
constexpr std::uint64_t kChunkSpread = 600;
}  // namespace

Driver::Driver(Machine& machine, DriverSettings settings)
    : machine_(machine), settings_(std::move(settings)) {
  machine_.start();
}

void Driver::type_first(std::unique_ptr<KeySource> source) {
  if (!source) return;
  Entry entry{Entry::Kind::Source, {}, {}, {}, std::move(source), true};
  pending_.push_front(std::move(entry));
  first_pending_ = true;
}

void Driver::type_in(std::unique_ptr<KeySource> source) {
  if (!source) return;
  pressed(false);
  pending_.push_back(Entry{Entry::Kind::Source, {}, {}, {}, std::move(source), false});
}

// Something the user did just now ends the start-up pause; what was typed
// ahead of k4's start does not.
void Driver::pressed(bool typed_ahead) {
  if (!typed_ahead) machine_.key_down();
}

void Driver::key_pressed(const KeyPress& press) {
  pressed(press.typed_ahead);
  take(keyboard_.press(press));
}

void Driver::key_released(PhysicalKey key) { take(keyboard_.release(key)); }

void Driver::take(const KeyDecision& decision) {
  switch (decision.kind) {
    case KeyDecision::Kind::Nothing: return;
    case KeyDecision::Kind::Break:
      if (machine_.running_program()) machine_.request_stop();
      return;
    case KeyDecision::Kind::Stop:
      if (!first_typed_in()) {
        // The keyboard's keys wait behind FILE: end korvel cannot be typed
        // until FILE is in, so Ctrl+C is the way to stop a FILE without end.
        stop_typing_first();
        return;
      }
      if (machine_.running_program()) {
        machine_.request_stop();
        return;
      }
      break;
    case KeyDecision::Kind::Key: break;
  }
  if (!decision.key.empty()) pending_keys(decision.key);
}

void Driver::pending_keys(Key key) {
  // Straight into the machine's queue unless something typed earlier waits.
  if (pending_.empty() && machine_.push_key(key)) {
    ++pushed_;
    return;
  }
  if (pending_.empty() || pending_.back().kind != Entry::Kind::Keys)
    pending_.push_back(Entry{Entry::Kind::Keys, {}, {}, {}, nullptr, false});
  pending_.back().keys.push_back(key);
}

void Driver::pasted(std::string_view utf8, bool typed_ahead) { paste_piece(utf8, typed_ahead, false); }

// The pieces of one paste are one text: a CR LF cut between two pieces is
// one Enter, and each piece joins the paste's entry while nothing came
// after it.
void Driver::paste_piece(std::string_view utf8, bool typed_ahead, bool more) {
  if (!utf8.empty()) pressed(typed_ahead);
  std::string bytes = paste_bytes(utf8);
  if (paste_open_ && paste_ended_cr_ && bytes.starts_with('\n')) bytes.erase(0, 1);
  if (!bytes.empty()) paste_ended_cr_ = bytes.back() == '\r';
  pending_bytes(bytes, false, paste_open_);
  paste_open_ = more;
  if (!more) paste_ended_cr_ = false;
}

void Driver::piped(std::string_view bytes) { pending_bytes(bytes, true); }

// Piped bytes join the pipe's last entry while it waits, and a paste's
// piece its paste's; anything else is an entry of its own.
void Driver::pending_bytes(std::string_view bytes, bool piped, bool continues_paste) {
  if (bytes.empty()) return;
  const bool joins = !pending_.empty() && pending_.back().kind == Entry::Kind::Bytes &&
                     (piped ? pending_.back().piped : continues_paste && !pending_.back().piped);
  if (!joins) {
    Entry entry{Entry::Kind::Bytes, {}, {}, {}, nullptr, false};
    entry.piped = piped;
    pending_.push_back(std::move(entry));
  }
  pending_.back().bytes.append(bytes);
  typed_waiting_ += bytes.size();
}

void Driver::stop() { machine_.request_stop(); }

void Driver::interrupt() {
  if (!first_typed_in())
    stop_typing_first();
  else if (machine_.running_program())
    machine_.request_stop();
  else
    left_ = true;
}

void Driver::end_of_input() { input_ended_ = true; }

// The rest of FILE is left untyped: what waits to be read and the keys of
// it that wait in the machine's queue (the oldest there; keys of the
// keyboard wait behind FILE). A run one of its lines began stops; the line
// it had begun at the prompt, all FILE's, is taken back.
void Driver::stop_typing_first() {
  if (machine_.running_program()) machine_.request_stop();
  const auto first = std::find_if(pending_.begin(), pending_.end(), [](const Entry& e) { return e.first; });
  if (first != pending_.end()) pending_.erase(first);
  const std::uint64_t taken = pushed_ - machine_.keys_waiting();
  const std::uint64_t end = first_pending_ ? pushed_ : first_end_;
  machine_.drop_keys(static_cast<std::size_t>(end - taken));
  machine_.take_back_line();
  first_pending_ = false;
  first_end_ = taken;
  // FILE's keys were the last typed in: nothing typed goes behind them.
  typed_end_ = std::min(typed_end_, taken);
  pushed_ = taken + machine_.keys_waiting();
  first_stopped_ = true;
}

void Driver::leave() { left_ = true; }

bool Driver::first_typed_in() const {
  if (first_pending_) return false;
  return pushed_ - machine_.keys_waiting() >= first_end_;
}

bool Driver::typing_in() const {
  const auto typed = [](const Entry& e) { return e.kind != Entry::Kind::Keys; };
  if (std::any_of(pending_.begin(), pending_.end(), typed)) return true;
  return pushed_ - machine_.keys_waiting() < typed_end_;
}

// Typed-in text goes on only while the machine waits for a key with
// nothing queued, so that a run one line starts is over before the next
// line is typed.
bool Driver::typing_allowed() const {
  return machine_.status() == MachineStatus::WaitingForKey && machine_.keys_waiting() == 0;
}

std::optional<Key> Driver::next_typed(Entry& entry) {
  if (entry.kind == Entry::Kind::Source) return entry.source->next();
  RedirectedInput& line_ends = entry.piped ? pipe_line_ends_ : entry.line_ends;
  while (const auto byte = entry.bytes.take()) {
    --typed_waiting_;
    if (const auto key = line_ends.feed(*byte)) return key;
  }
  return std::nullopt;
}

// Hands waiting keys to the machine, oldest first, as far as the rules and
// the room in its queue allow.
void Driver::feed() {
  // Before anything after FILE is handed over: the store as FILE made it.
  note_typed_in();
  while (!pending_.empty()) {
    Entry& entry = pending_.front();
    if (entry.kind == Entry::Kind::Keys) {
      while (!entry.keys.empty() && machine_.push_key(entry.keys.front())) {
        entry.keys.pop_front();
        ++pushed_;
      }
      if (!entry.keys.empty()) return;
    } else {
      const bool done = entry.kind == Entry::Kind::Source ? entry.source->ended()
                                                          : entry.bytes.empty();
      if (!done) {
        if (!typing_allowed()) return;
        while (machine_.key_room() > 0) {
          const auto key = next_typed(entry);
          if (!key) break;
          machine_.push_key(*key);
          typed_end_ = ++pushed_;
        }
        const bool ended = entry.kind == Entry::Kind::Source ? entry.source->ended()
                                                             : entry.bytes.empty();
        if (!ended) return;
      }
      if (entry.first) {
        first_pending_ = false;
        first_end_ = pushed_;
      }
    }
    pending_.pop_front();
  }
  if (input_ended_) machine_.end_of_input();
}

void Driver::give_ticks(Clock::time_point now) {
  for (int n = 0; now >= next_tick_; next_tick_ += kTickPeriod) {
    if (++n > kMostTicksAtOnce) {
      next_tick_ = now + kTickPeriod;
      break;
    }
    machine_.tick();
  }
}

// Steps the machine may take now: a varying chunk at full speed; at a set
// speed, what the time since the last chunk has earned.
std::uint64_t Driver::budget(Clock::time_point now) {
  chunk_seed_ = chunk_seed_ * 6364136223846793005ull + 1442695040888963407ull;
  const std::uint64_t chunk = kChunkBase + (chunk_seed_ >> 33) % kChunkSpread;
  if (settings_.speed == 0 || !machine_.running_program()) {
    speed_clock_ = now;
    speed_credit_ = 0;
    return chunk;
  }
  const double earned = std::chrono::duration<double>(now - speed_clock_).count() *
                        static_cast<double>(settings_.speed);
  speed_clock_ = now;
  // A second's worth at most, so that a pause does not let a burst through.
  speed_credit_ = std::min(speed_credit_ + earned, static_cast<double>(settings_.speed));
  const auto whole = static_cast<std::uint64_t>(speed_credit_);
  const std::uint64_t take = std::min(whole, chunk);
  speed_credit_ -= static_cast<double>(take);
  return take;
}

Step Driver::step(Clock::time_point now) {
  if (!started_) {
    started_ = true;
    next_tick_ = now + kTickPeriod;
    last_frame_ = now;
    speed_clock_ = now;
  }
  give_ticks(now);

  // A slice of work: chunks until the machine waits, the slice is spent, or
  // a paced run has used what it earned.
  const auto clock = [this] { return settings_.clock ? settings_.clock() : Clock::now(); };
  const Clock::time_point slice_end = clock() + settings_.slice;
  MachineStatus status = machine_.status();
  bool paced_out = false;
  int chunks = 0;
  for (Clock::time_point t = now; !left_;) {
    if (chunks == settings_.most_chunks) break;
    ++chunks;
    feed();
    if (machine_.status() == MachineStatus::Exited) break;
    if (settings_.speed != 0 && !machine_.running_program()) {
      // At the prompt keys are handled one at a time, so that the run a
      // line starts is paced from its first statement.
      status = machine_.run(1);
      // Time at the prompt earns nothing: a run starts at its pace.
      speed_clock_ = t;
      speed_credit_ = 0;
    } else {
      const std::uint64_t steps = budget(t);
      if (steps == 0) {
        paced_out = true;
        break;
      }
      const std::uint64_t before = machine_.statements_run();
      status = machine_.run(steps);
      // A paced run counts statements: steps over empty slots cost nothing.
      if (settings_.speed != 0)
        speed_credit_ += static_cast<double>(steps - (machine_.statements_run() - before));
    }
    if (status == MachineStatus::Exited || status == MachineStatus::Pausing) break;
    if (status == MachineStatus::WaitingForKey) {
      feed();
      if (machine_.keys_waiting() == 0) break;
    }
    const Clock::time_point real = clock();
    if (real >= slice_end) break;
    t = now + (real - slice_end + settings_.slice);
  }
  status = machine_.status();

  Step out;
  out.exited = left_ || status == MachineStatus::Exited;

  // Frames by time: at once when the machine waits, at most one a frame
  // period while it works.
  const Screen& screen = machine_.screen();
  // A bell is a change to show too, also when nothing else changed.
  const bool rang = screen.bells() != shown_bells_;
  const bool changed = screen.version() != shown_version_ || rang;
  // Keys in the machine's queue are work too, unless the pause holds them.
  const bool keys_left = status != MachineStatus::Pausing && machine_.keys_waiting() > 0;
  const bool working = status == MachineStatus::Busy || keys_left || paced_out;
  if (changed && (out.exited || !working || now - last_frame_ >= settings_.frame_period)) {
    out.present = true;
    out.bell = rang;
    shown_version_ = screen.version();
    shown_bells_ = screen.bells();
    last_frame_ = now;
  }

  keep_if_due(now);
  // A new notice goes with the next frame, which frames by time bring; with
  // no change to show it is presented at once (the frames' times stay).
  if (show_notice(now) && !changed) out.present = true;

  // Piped input is read on while fewer bytes than kTypedAhead wait, up to
  // that many: a long input is never held whole.
  if (!out.exited && !input_ended_ && typed_waiting_ < kTypedAhead)
    out.bytes_wanted = kTypedAhead - typed_waiting_;

  if (out.exited) return out;
  if ((status == MachineStatus::Busy || keys_left) && !paced_out) {
    out.deadline = now;  // more work at once, after a look at the input
  } else {
    if (status == MachineStatus::Pausing) out.deadline = next_tick_;
    if (paced_out) {
      const auto one_step = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / static_cast<double>(settings_.speed)));
      out.deadline = std::min(out.deadline, now + std::max<Clock::duration>(one_step, std::chrono::milliseconds(1)));
    }
    if (changed && !out.present) out.deadline = std::min(out.deadline, last_frame_ + settings_.frame_period);
    if (keeper_ && changed_at_ != Clock::time_point{})
      out.deadline = std::min(out.deadline, changed_at_ + kKeepDelay);
    if (!shown_notice_.empty() && !wanted_notice_.lasting)
      out.deadline = std::min(out.deadline, wanted_since_ + kNoticeTime);
    // A source with nothing ready yet: wake when it may have more.
    if (!pending_.empty() && pending_.front().kind == Entry::Kind::Source && typing_allowed())
      out.wait_fd = pending_.front().source->wait_fd();
  }
  return out;
}

// The store may not go to its file: the keeper keeps none, or FILE's
// typing was stopped and FILE must not be written over by a part of it.
bool Driver::diverted() const { return keeper_ && (!keeper_->keeps_file() || first_stopped_); }

// Once FILE is in: its version is the store's starting point. What only
// goes to a rescue file goes there once it differs from FILE.
void Driver::note_typed_in() {
  if (!keeper_ || typed_in_noted_ || !first_typed_in()) return;
  typed_in_noted_ = true;
  typed_in_version_ = machine_.store().version();
  if (diverted()) kept_version_ = typed_in_version_;
}

void Driver::keep_if_due(Clock::time_point now) {
  if (!keeper_ || !first_typed_in()) return;
  note_typed_in();
  const std::uint64_t version = machine_.store().version();
  if (version == kept_version_) {
    changed_at_ = {};
    return;
  }
  if (changed_at_ == Clock::time_point{}) changed_at_ = now;
  if (now - changed_at_ < kKeepDelay) return;
  changed_at_ = {};
  keep_changes();
}

// Writes the store where it goes (FILE, or a rescue file when diverted)
// when it changed since it was last kept; false when that failed.
bool Driver::keep_changes() {
  const ProgramStore& store = machine_.store();
  if (store.version() == kept_version_) return true;
  const bool kept = diverted() ? keeper_->rescue(store, first_stopped_ ? RescueWhy::Stopped : RescueWhy::NotKept)
                               : keeper_->keep(store);
  if (kept) kept_version_ = store.version();
  return kept;
}

bool Driver::finish() {
  if (!keeper_) return true;
  const ProgramStore& store = machine_.store();
  if (!first_typed_in()) {
    if (!keeper_->keeps_file()) return true;  // FILE holds all there is
    keeper_->not_kept("the program file was still being typed in");
    if (store.ever_held_lines()) keeper_->rescue(store, RescueWhy::Unfinished);
    return false;
  }
  note_typed_in();
  if (keep_changes()) return true;
  if (!diverted()) keeper_->rescue(store, RescueWhy::Failed);
  return false;
}

// As a step keeps it once it is due, only sooner.
bool Driver::keep_now() {
  if (!keeper_) return true;
  if (!first_typed_in()) return false;
  note_typed_in();
  if (!keep_changes()) return false;
  changed_at_ = {};
  return true;
}

Notice Driver::wanted_notice() const {
  if (!first_typed_in()) return {"Ctrl+C stops typing the file in", true};
  Notice keeping = keeper_ ? keeper_->notice() : Notice{};
  if (first_stopped_ && keeping.text.empty()) return {"typing the file in was stopped: the file is not written over"};
  return keeping;
}

// True when what the line says changed.
bool Driver::show_notice(Clock::time_point now) {
  Notice wanted = wanted_notice();
  if (!(wanted == wanted_notice_)) {
    wanted_notice_ = std::move(wanted);
    wanted_since_ = now;
  }
  const bool over = !wanted_notice_.lasting && now - wanted_since_ >= kNoticeTime;
  const std::string& shown = over ? std::string() : wanted_notice_.text;
  if (shown == shown_notice_) return false;
  shown_notice_ = shown;
  return true;
}

}  // namespace k4
