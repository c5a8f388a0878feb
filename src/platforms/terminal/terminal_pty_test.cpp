// The real k4 in a pseudo-terminal that the test controls byte by byte:
// what happens when the terminal stops reading.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "k4_process.h"
#include "temp_folder.h"
#include "test_gif.h"
#include "test_picture.h"

namespace k4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PtyK4 {
 public:
  explicit PtyK4(const std::vector<std::string>& args = {}) {
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = testing::start_k4_in_pty(args, ws, {}, master_);
  }
  ~PtyK4() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }
  const std::string& seen() const { return seen_; }

  // Reads what k4 wrote until `text` has come (or `limit` has passed).
  bool read_until(const std::string& text, Clock::duration limit = 10s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (seen_.find(text) != std::string::npos) return true;
      struct pollfd p {master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return seen_.find(text) != std::string::npos;
  }
  void type(const std::string& bytes) {
    [[maybe_unused]] const ssize_t n = ::write(master_, bytes.data(), bytes.size());
  }
  void signal(int signo) { ::kill(pid_, signo); }
  // Waits for the exit; how long it took, or nothing when it did not end
  // within `limit`.
  std::optional<Clock::duration> wait_exit(Clock::duration limit, int& status) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return Clock::now() - start;
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string seen_;
};

// A terminal that stops reading (paused, a stalled link) holds k4's output,
// not k4: SIGTERM still ends it at once.
TEST(TerminalPty, AStalledTerminalDoesNotDelaySigterm) {
  PtyK4 k4;
  ASSERT_TRUE(k4.started());
  ASSERT_TRUE(k4.read_until("Korvel")) << k4.seen();
  k4.type("10 print \"output-the-terminal-never-reads\"\r20 goto 10\rrun\r");
  ASSERT_TRUE(k4.read_until("never-reads"));
  // From now on nothing is read: the pty's buffer fills within moments.
  std::this_thread::sleep_for(500ms);
  k4.signal(SIGTERM);
  int status = 0;
  const auto took = k4.wait_exit(5s, status);
  ASSERT_TRUE(took.has_value()) << "k4 did not end while its terminal read nothing";
  EXPECT_LT(*took, 3s) << "a stalled terminal is not waited for";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// --record in a terminal: the frames as the terminal was shown them, on
// the real clock, to the screen k4 ends with.
TEST(TerminalPty, RecordsWhatItShows) {
  testing::TempFolder dir;
  const std::string gif = dir / "term.gif", png = dir / "term.png";
  PtyK4 k4({"--record", gif, "--screen-png", png});
  ASSERT_TRUE(k4.started());
  ASSERT_TRUE(k4.read_until("Korvel")) << k4.seen();
  k4.type("print \"hello\"\r");
  ASSERT_TRUE(k4.read_until("hello")) << k4.seen();
  k4.signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(k4.wait_exit(10s, status).has_value());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto recorded = testing::decode_gif(testing::read_bytes(gif));
  ASSERT_EQ(recorded.error, "");
  ASSERT_GE(recorded.frames.size(), 2u);
  const auto screen = testing::read_png_bytes(testing::read_bytes(png));
  EXPECT_EQ(recorded.rgb(recorded.frames.size() - 1), screen.rgb);
  for (const auto& frame : recorded.frames) EXPECT_GE(frame.delay, 2);
  EXPECT_EQ(testing::names_in(dir.path()), (std::vector<std::string>{"term.gif", "term.png"}));
}

}  // namespace
}  // namespace k4
