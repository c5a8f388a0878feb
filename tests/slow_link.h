// k4 in a pseudo-terminal behind a simulated link, as over ssh: what k4
// writes is taken into the link's buffer at once (ssh reads the pty as
// fast as k4 writes), reaches the far end at the link's rate and after
// its delay, and the far end, a terminal, answers the questions it finds
// when they arrive. Keys and answers travel back with the same delay.
//
// k4 runs under a stand-in for the shell that started it: once k4 has
// ended, the shell reads its terminal as a line editor does (no echo, no
// line buffering) and keeps whatever reaches it, until the far end says
// the test is over; shell_read() is what it got.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "k4_process.h"

namespace k4::testing {

// How the far end answers; an empty answer: it does not answer that.
struct FarTerminal {
  std::string attributes = "\x1b[?62;4c";      // to CSI c
  std::string cell = "\x1b[6;16;8t";           // to CSI 16 t
  std::string sixel_limit = "\x1b[?2;0;1000;1000S";  // to XTSMGRAPHICS
  std::string kitty;                           // to the kitty graphics query
  bool keyboard_protocol = false;              // answers CSI ? u, and reports keys so
  // The answers' bytes come this far apart (a slow serial line); 0: whole.
  std::chrono::milliseconds byte_gap{0};
};

inline FarTerminal sixel_terminal() { return {}; }
inline FarTerminal cells_terminal() { return {"\x1b[?62;22c", "", "", "", false}; }
inline FarTerminal kitty_terminal() {
  return {"\x1b[?62;c", "\x1b[6;16;8t", "", "\x1b_Gi=31;OK\x1b\\", true};
}

class SlowLink {
 public:
  using Clock = std::chrono::steady_clock;

  // `bytes_per_second` 0: as fast as the pty goes. `delay`: each way.
  SlowLink(FarTerminal far, double bytes_per_second, Clock::duration delay, const std::vector<std::string>& args = {},
           const std::vector<std::string>& env = {})
      : far_(std::move(far)), rate_(bytes_per_second), delay_(delay) {
    int shell_pipe[2];
    if (::pipe(shell_pipe) != 0) return;
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::close(shell_pipe[0]);
      run_shell(args, env, shell_pipe[1]);
    }
    ::close(shell_pipe[1]);
    shell_out_ = shell_pipe[0];
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    relay_ = std::thread([this] { relay(); });
  }
  ~SlowLink() {
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (shell_out_ >= 0) ::close(shell_out_);
  }
  bool started() const { return pid_ > 0; }

  // Keys typed at the far end: they reach k4 after the delay.
  void type(const std::string& bytes) { send_back(bytes); }
  // Enter pressed at the far end and released `hold` later, reported as
  // the keyboard protocol has it while k4 has it on.
  void press_enter(Clock::duration hold) {
    std::unique_lock lock(mutex_);
    const bool protocol = protocol_on_;
    lock.unlock();
    send_back(protocol ? "\x1b[13u" : "\r");
    std::this_thread::sleep_for(hold);
    lock.lock();
    const bool still = protocol_on_;
    lock.unlock();
    if (still) send_back("\x1b[13;1:3u");
  }

  // What the far end has received so far.
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::size_t received_size() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }
  // Bytes k4 has written that the far end has not received yet.
  std::size_t queued() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Chunk& c : outbound_) n += c.bytes.size();
    return n;
  }
  // Waits until `done` holds (checked each millisecond), at most `limit`.
  template <typename F>
  bool wait_for(F done, Clock::duration limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  bool wait_received(const std::string& text, Clock::duration limit = std::chrono::seconds(60)) {
    return wait_for([&] { return received().find(text) != std::string::npos; }, limit);
  }
  // k4's process (the shell's child), or -1.
  pid_t k4_pid() const {
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    pid_t pid = -1;
    return children >> pid ? pid : -1;
  }
  // Waits until everything typed has reached k4 and k4 sleeps, waiting for
  // more: it has handled it. False when it did not (within 20 s).
  bool wait_until_k4_idle() {
    const pid_t k4 = k4_pid();
    return k4 > 0 && wait_until_asleep(k4, [&] {
             std::lock_guard lock(mutex_);
             return inbound_.empty();
           });
  }
  // Bytes k4 has written so far, received or not.
  std::size_t written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  // Questions the far end answered.
  int answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }

  // Once k4 has ended and the shell has said so across the link, and
  // everything the far end sent has arrived: what the shell read.
  std::string shell_read() {
    if (!wait_received(kShellMark)) return "(k4 did not end)";
    wait_for([&] {
      std::lock_guard lock(mutex_);
      return inbound_.empty();
    });
    send_back(std::string(kShellEnd));
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(shell_out_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // k4's exit status as the shell saw it (after shell_read()).
  int k4_status() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static constexpr const char* kShellMark = "\x1b]k4-ended\x07";
  static constexpr const char* kShellEnd = "\x1b]over\x07";

  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };

  [[noreturn]] static void run_shell(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                     int out) {
    ::setenv("TERM", "xterm-256color", 1);
    const pid_t k4 = ::fork();
    if (k4 == 0) {
      ::close(out);
      exec_k4(args, env);
    }
    int status = 0;
    ::waitpid(k4, &status, 0);
    struct termios modes {};
    ::tcgetattr(0, &modes);
    modes.c_lflag &= ~tcflag_t(ICANON | ECHO);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    ::tcsetattr(0, TCSANOW, &modes);
    [[maybe_unused]] ssize_t w = ::write(1, kShellMark, std::strlen(kShellMark));
    std::string got;
    char c;
    while (::read(0, &c, 1) == 1) {
      got += c;
      if (got.ends_with(kShellEnd)) {
        got.resize(got.size() - std::strlen(kShellEnd));
        break;
      }
    }
    w = ::write(out, got.data(), got.size());
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
  }

  // After whatever is on its way back already.
  void send_back(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    const auto due = std::max(Clock::now() + delay_, inbound_.empty() ? Clock::time_point{} : inbound_.back().due);
    inbound_.push_back(Chunk{due, bytes});
  }

  // The far end reads what arrived: each question is answered.
  void arrived(const std::string& bytes) {
    received_ += bytes;
    for (;;) {
      const std::size_t esc = received_.find('\x1b', scanned_);
      if (esc == std::string::npos) {
        scanned_ = received_.size();
        return;
      }
      const std::string_view at = std::string_view(received_).substr(esc);
      static constexpr std::string_view kKnown[] = {"\x1b[c",      "\x1b[16t",    "\x1b[?2;1;0S", "\x1b_Gi=31,",
                                                    "\x1b[?1007$p", "\x1b[?u",     "\x1b[>31u",    "\x1b[<u"};
      if (std::any_of(std::begin(kKnown), std::end(kKnown),
                      [&](std::string_view q) { return at.size() < q.size() && q.starts_with(at); })) {
        scanned_ = esc;  // a question cut short: the rest is on its way
        return;
      }
      scanned_ = esc + 1;
      std::string answer;
      if (at.starts_with("\x1b[c")) answer = far_.attributes;
      else if (at.starts_with("\x1b[16t")) answer = far_.cell;
      else if (at.starts_with("\x1b[?2;1;0S")) answer = far_.sixel_limit;
      else if (at.starts_with("\x1b_Gi=31,")) answer = far_.kitty;
      else if (at.starts_with("\x1b[?1007$p")) answer = "\x1b[?1007;2$y";
      else if (at.starts_with("\x1b[?u") && far_.keyboard_protocol) answer = protocol_on_ ? "\x1b[?31u" : "\x1b[?0u";
      else if (at.starts_with("\x1b[>31u") && far_.keyboard_protocol) protocol_on_ = true;
      else if (at.starts_with("\x1b[<u")) protocol_on_ = false;
      if (!answer.empty()) {
        ++answered_;
        if (far_.byte_gap.count() == 0) {
          inbound_.push_back(Chunk{Clock::now() + delay_, answer});
          continue;
        }
        auto due = std::max(Clock::now() + delay_, inbound_.empty() ? Clock::time_point{} : inbound_.back().due);
        for (char b : answer) inbound_.push_back(Chunk{due += far_.byte_gap, std::string(1, b)});
      }
    }
  }

  void relay() {
    double allowance = 0;
    auto last = Clock::now();
    char buffer[65536];
    while (!stop_) {
      struct pollfd p {master_, POLLIN, 0};
      ::poll(&p, 1, 1);
      const auto now = Clock::now();
      std::lock_guard lock(mutex_);
      for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        outbound_.push_back(Chunk{now + delay_, std::string(buffer, static_cast<std::size_t>(n))});
        written_ += static_cast<std::size_t>(n);
      }
      // A burst of at most a few milliseconds' worth, as a link has.
      allowance = std::min(allowance + rate_ * std::chrono::duration<double>(now - last).count(),
                           std::max(rate_ * 0.005, 512.0));
      last = now;
      while (!outbound_.empty() && outbound_.front().due <= now) {
        Chunk& c = outbound_.front();
        std::size_t n = c.bytes.size();
        if (rate_ > 0) n = std::min(n, static_cast<std::size_t>(std::max(allowance, 0.0)));
        if (n == 0) break;
        allowance -= static_cast<double>(n);
        arrived(c.bytes.substr(0, n));
        c.bytes.erase(0, n);
        if (c.bytes.empty()) outbound_.pop_front();
      }
      while (!inbound_.empty() && inbound_.front().due <= now) {
        const std::string& bytes = inbound_.front().bytes;
        [[maybe_unused]] const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        inbound_.pop_front();
      }
    }
  }

  FarTerminal far_;
  double rate_;
  Clock::duration delay_;
  pid_t pid_ = -1;
  int master_ = -1;
  int shell_out_ = -1;
  std::thread relay_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<Chunk> outbound_, inbound_;
  std::string received_;
  std::size_t scanned_ = 0;
  std::size_t written_ = 0;
  bool protocol_on_ = false;
  int answered_ = 0;
};

// A program that scrolls at full speed: seven lines of different lengths
// over and over, so that every frame differs from the last.
inline constexpr const char* kScroller =
    "10 print \"a\"\r20 print \"bb bb\"\r30 print \"ccc ccc ccc\"\r40 print \"dddd dddd dddd dddd\"\r"
    "50 print \"eeeee eeeee eeeee eeeee eeeee\"\r60 print \"ffffff\"\r70 print \"ggggggg ggggggg\"\r80 goto 10\rrun\r";

// What scrolling behind the link shows: the most bytes the link held
// while it scrolled (for as long as the link carries `seconds` of them;
// `rate` 0: for `seconds`),
// and how long after Ctrl+C the far end had received the last of what k4
// wrote before it stopped. Negative figures: it did not get that far.
struct ScrollFigures {
  double most_queued = -1;
  double lag_seconds = -1;
  double frames_per_second = -1;  // answers to the frames' questions
};

inline ScrollFigures scroll_then_stop(SlowLink& link, double rate, double seconds) {
  using namespace std::chrono_literals;
  ScrollFigures f;
  if (!link.wait_for([&] { return link.answered() >= 2; })) return f;  // at least DA1 and a mode
  link.type(kScroller);
  // From when the program runs (after the start-up pause).
  if (!wait_until_busy(link.k4_pid())) return f;
  const std::size_t from = link.received_size();
  // For as long as the link carries `seconds` of bytes; on a link without
  // a rate, for `seconds`.
  const double want = rate > 0 ? rate * seconds : 1e300;
  const auto start = SlowLink::Clock::now();
  const int answered_before = link.answered();
  std::size_t most = 0;
  while (static_cast<double>(link.received_size() - from) < want &&
         SlowLink::Clock::now() - start < std::chrono::duration<double>(rate > 0 ? seconds * 20 : seconds)) {
    most = std::max(most, link.queued());
    std::this_thread::sleep_for(2ms);
  }
  f.frames_per_second = (link.answered() - answered_before) /
                        std::chrono::duration<double>(SlowLink::Clock::now() - start).count();
  f.most_queued = static_cast<double>(most);
  const auto stopped = SlowLink::Clock::now();
  link.type("\x03");
  if (!link.wait_until_k4_idle()) return f;
  const std::size_t written = link.written();
  if (!link.wait_for([&] { return link.received_size() >= written; })) return f;
  f.lag_seconds = std::chrono::duration<double>(SlowLink::Clock::now() - stopped).count();
  return f;
}

}  // namespace k4::testing
