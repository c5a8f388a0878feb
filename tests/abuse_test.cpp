// The real k4 binary under abuse: floods of random bytes, every byte value
// as a key, numbers far outside every range in every statement that takes
// one, line numbers of too many digits, and signals during endless runs,
// headless and in a real terminal (tmux). Whatever comes in, k4 must keep
// working, end with status 0 when asked to, say nothing on standard error
// (where the sanitizers report) and leave the terminal as it found it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "k4_process.h"
#include "tmux_pane.h"

namespace k4 {
namespace {

using namespace std::chrono_literals;
using testing::k4_binary;
using testing::read_file;
using testing::run_k4;
using testing::temp_path;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The screen of a headless run after `keys`, as text rows.
struct Dumped {
  testing::Result result;
  std::string screen;
};

Dumped headless(const std::string& keys) {
  static int serial = 0;
  const std::string dump = temp_path("abuse-screen-" + std::to_string(serial++) + ".txt");
  Dumped d;
  d.result = run_k4({"--headless", "--screen-text", dump}, keys);
  d.screen = read_file(dump);
  return d;
}

// Peak resident memory of the largest child waited for so far, in MB.
double children_peak_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

TEST(Abuse, TenMegabytesOfRandomBytesEndCleanlyInBoundedMemory) {
  std::mt19937 random(20240501);
  std::string bytes(10 * 1024 * 1024, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  const Dumped d = headless(bytes);
  EXPECT_EQ(d.result.status, 0);
  EXPECT_EQ(d.result.err, "");
  EXPECT_EQ(std::count(d.screen.begin(), d.screen.end(), '\n'), 25);
  // The store and the line editor are bounded; the input is not kept.
  const double limit = kSanitized ? 400 : 32;
  EXPECT_LT(children_peak_mb(), limit) << "MB of peak resident memory";
}

TEST(Abuse, EveryByteValueIsTypedAsAKeyAndStoredInALine) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string stored = "10 print \"";
  for (int b = 0; b < 256; ++b)
    if (b != 10 && b != 13) stored += static_cast<char>(b);
  // Each byte alone as a line, all of them in one line, then a stored line
  // holding every byte but the line ends, listed and run, in both modes.
  std::string keys;
  for (int b = 0; b < 256; ++b) keys += std::string(1, static_cast<char>(b)) + "\r";
  keys += all + "\r" + stored.substr(0, 128) + "\"\r" + "list\rrun\rgr\rrun\rlist\rtext\rprint \"ok\"\r";
  const Dumped d = headless(keys);
  EXPECT_EQ(d.result.status, 0);
  EXPECT_EQ(d.result.err, "");
  EXPECT_NE(d.screen.find("ok"), std::string::npos) << d.screen;
}

// Each statement typed at the prompt and run from the store, in graphics
// mode, a batch of them per process; the machine must take the next line
// after every one (a stored goto leaves the run: each target here lies
// outside the store) and print the last line's marker.
TEST(Abuse, ExtremeNumbersInEveryStatementThatTakesOne) {
  const std::vector<std::string> numbers = {
      "1e30",   "-1e30",   "1e39",   "-1e39",  "3.4e38", "-3.4e38",     "1e308",        "1e-45",
      "-1e-400", "&hffff", "&h8000", "&hffffffff", "&h7fffffff&", "-&h80000000&", "-32769", "65536",
      "2.5",    "-0.5",    "6499.5", "6500",   "99999999999999999999999", "1e99999", "1d38", ".",
      "-",      "e",       "&"};
  std::vector<std::string> statements;
  for (const std::string& n : numbers) {
    statements.push_back("color=" + n);
    statements.push_back("plot(" + n + "," + n + ")");
    statements.push_back("plot(5," + n + ")");
    statements.push_back("hlin(" + n + ",5)," + n);
    statements.push_back("hlin(5,5)," + n);
    statements.push_back("vlin(5," + n + ")," + n);
    statements.push_back("vlin(" + n + ",5),5");
  }
  // (A target that reads as 0 or any slot up to 10, such as "-&h1", would
  // loop for ever.)
  for (const char* n : {"1e30", "-1e30", "1e39", "-1e39", "3.4e38", "&h7fffffff&", "&h80000000&", "-0.6",
                        "6499.5", "6500", "99999999999999999999999", "1e99999"})
    statements.push_back(std::string("goto ") + n);
  constexpr std::size_t kBatch = 40;
  for (std::size_t first = 0; first < statements.size(); first += kBatch) {
    const std::size_t last = std::min(first + kBatch, statements.size());
    std::string keys = "gr\r";
    for (std::size_t i = first; i < last; ++i)
      keys += statements[i] + "\rnew\r10 " + statements[i] + "\r20 print \"b\"\rrun\r";
    const Dumped d = headless(keys + "print \"done\"\r");
    SCOPED_TRACE("statements from " + statements[first] + " to " + statements[last - 1]);
    EXPECT_EQ(d.result.status, 0);
    EXPECT_EQ(d.result.err, "");
    EXPECT_NE(d.screen.find("done"), std::string::npos) << d.screen;
  }
}

// A line number is the digits within the first six characters: longer
// numbers are refused as "Out of memory" and the store keeps what it had.
TEST(Abuse, SixAndSevenDigitLineNumbersAreRefused) {
  struct Case {
    std::string line;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"123456 print \"x\"", true}, {"1234567 print \"x\"", true}, {"999999", true},
      {"9999999", true},            {"006500 print \"x\"", true},  {"06500 print \"kept\"", false},
      {"6501 print \"x\"", true},   {"65000", true},               {"00000 print \"zero\"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Dumped d = headless("5 print \"five\"\r" + c.line + "\rlist\r");
    EXPECT_EQ(d.result.status, 0);
    EXPECT_EQ(d.result.err, "");
    EXPECT_EQ(d.screen.find("Out of memory") != std::string::npos, c.refused) << d.screen;
    EXPECT_NE(d.screen.find(" 5   print \"five\""), std::string::npos) << d.screen;
  }
}

TEST(Abuse, SigtermEndsHeadlessK4CleanlyDuringAnEndlessRunAndAtThePrompt) {
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "during a run" : "at the prompt");
    testing::Running k4({"--headless", "--screen-text", "-"});
    k4.type(running ? "10 goto 10\rrun\r" : "10 goto 10\r");
    ASSERT_TRUE(running ? k4.wait_until_busy() : k4.wait_until_idle());
    ASSERT_TRUE(k4.running()) << "k4 ended before the signal";
    k4.signal(SIGTERM);
    EXPECT_EQ(k4.wait(), 0);
    EXPECT_NE(k4.out().find(running ? "]run" : "]10 goto 10"), std::string::npos) << k4.out();
  }
}

// --- In a real terminal -------------------------------------------------

using testing::Pane;
using testing::tmux_available;

// Standard input closed: not the keyboard, not FILE; k4 ends at once as at
// the end of its input, and FILE is as it was.
TEST(Abuse, ClosedStandardInputIsTheEndOfInput) {
  const std::string file = temp_path("closed-input.txt");
  std::ofstream(file) << "10 print \"a\"\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--headless"}, {"--headless", "--edit", file}}) {
    testing::ChildSettings settings;
    settings.close_input = true;
    testing::Child k4(args, settings);
    EXPECT_EQ(k4.wait(), 0) << args.size();
    EXPECT_EQ(k4.err(), "");
    EXPECT_EQ(read_file(file), "10 print \"a\"\n");
  }
}

// Peak resident memory of a running process, in MB.
double peak_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return static_cast<double>(std::atol(line.c_str() + 6)) / 1024.0;
  return 0;
}

// Reads the terminal's side until `text` has come (all of it is taken, so
// that k4 never waits to write), for up to 20 seconds.
bool read_until(int master, const std::string& text) {
  std::string seen;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(text) != std::string::npos) return true;
    if (seen.size() > (1u << 20)) seen.erase(0, seen.size() - text.size());
  }
  return false;
}

// A terminal that says it is 65535 cells each way, and then a storm of
// resizes, costs a few megabytes: the size is taken as at most what a
// screen holds.
TEST(AbuseInTerminal, AHugeReportedSizeKeepsMemoryBounded) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory hides k4's";
  int master = -1;
  const pid_t pid = testing::start_k4_in_pty({}, winsize{65535, 65535, 0, 0}, {"K4_GRAPHICS=cells"}, master);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(read_until(master, "leaves k4"));
  for (int i = 0; i < 40; ++i) {
    const winsize size{static_cast<unsigned short>(65535 - i * 1000), static_cast<unsigned short>(60000 + i), 0, 0};
    ::ioctl(master, TIOCSWINSZ, &size);
  }
  const std::string line = "10 print \"alive\"\r";
  ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ASSERT_TRUE(read_until(master, "alive"));
  EXPECT_LT(peak_mb(pid), 16.0) << "MB of peak resident memory";
  const std::string leave = "end korvel\r";
  ASSERT_EQ(::write(master, leave.data(), leave.size()), static_cast<ssize_t>(leave.size()));
  std::thread drain([master] { read_until(master, "never comes"); });
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  drain.join();
  ::close(master);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
}

#define REQUIRE_TMUX() \
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed"

TEST(AbuseInTerminal, SigintEndsAnEndlessRunWithTheStoreIntactAndSigtermEndsTheNext) {
  REQUIRE_TMUX();
  // What k4 says of the rescue file at the SIGTERM goes to a file of its own.
  const std::string err = testing::temp_path("sigterm-run.err");
  Pane pane(25, 80, "2>" + err);
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  pane.keys("10 goto 10");
  pane.press("Enter");
  pane.keys("run");
  pane.press("Enter");
  const long before = testing::cpu_ticks(pane.k4_pid());
  ASSERT_TRUE(pane.wait_until([&] { return testing::cpu_ticks(pane.k4_pid()) - before > 10; })) << "it runs";
  ::kill(pane.k4_pid(), SIGINT);
  pane.keys("list");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_text(" 10   goto 10")) << pane.screen();
  pane.keys("run");
  pane.press("Enter");
  std::this_thread::sleep_for(300ms);
  ::kill(pane.k4_pid(), SIGTERM);
  pane.expect_left_as_found();
  EXPECT_TRUE(testing::read_file(err).starts_with("k4: ended by SIGTERM; the program is kept in "))
      << testing::read_file(err);
}

// 128 Up keys (two-character key texts) make one full line; then every byte
// value arrives from the terminal, escape sequences and all. k4 goes on and
// ends as usual.
TEST(AbuseInTerminal, TwoCharacterKeysAndEveryByteValueFromTheTerminal) {
  REQUIRE_TMUX();
  Pane pane(25, 80);
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  std::string ups;
  for (int i = 0; i < 130; ++i) ups += " Up";
  pane.press(ups);
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_text("Syntax Error")) << pane.screen();
  std::string hex;
  char byte[8];
  for (int b = 0; b < 256; ++b) {
    std::snprintf(byte, sizeof byte, " %02x", b);
    hex += byte;
  }
  pane.press("-H" + hex);
  std::this_thread::sleep_for(300ms);  // a sequence cut short is settled by its timeout
  pane.press("Enter");
  pane.keys("print \"alive\"");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_text("alive\n")) << pane.screen();
  pane.keys("end korvel");
  pane.press("Enter");
  pane.expect_left_as_found();
}

}  // namespace
}  // namespace k4
