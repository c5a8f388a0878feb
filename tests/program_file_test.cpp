// Programs in files through the real binary: k4 FILE, the file format,
// what loading refuses, the command line, make install.
#include <gtest/gtest.h>

#include <cctype>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "child_process.h"
#include "k4_process.h"
#include "tmux_pane.h"

namespace k4 {
namespace {

using testing::read_file;
using testing::run_k4;
using testing::temp_path;

// Binary mode and a temporary stream: CR, LF and code bytes reach the disk untouched, and the
// stream closes at the end of the statement, so the file is complete before a k4 started on the
// next line reads it. An existing file is replaced.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Puts "--headless --screen-text -" in front of ARGS, so the screen comes back as text on standard
// output, with KEYS as the standard input. A status other than 0 fails the test but does not stop
// it: the dump is still returned for the caller's own checks.
std::string dump_after(const std::vector<std::string>& args, const std::string& keys) {
  std::vector<std::string> all = {"--headless", "--screen-text", "-"};
  all.insert(all.end(), args.begin(), args.end());
  const auto r = run_k4(all, keys);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(ProgramFile, FileIsTypedInThenStandardInputGoesOn) {
  const std::string prog = temp_path("prog.txt");
  write_file(prog, "10 print \"one\"\n20 PRINT \"two\"\nrun\n");
  const std::string dump = dump_after({prog}, "list\r");
  EXPECT_NE(dump.find("]run    "), std::string::npos) << dump;
  EXPECT_NE(dump.find("\none   "), std::string::npos) << dump;
  EXPECT_NE(dump.find(" 20   print \"two\""), std::string::npos) << dump;
}

// Whole screens are compared, not only the stored lines, so a line end that left anything extra on
// the screen would fail too.
TEST(ProgramFile, LineEndsOfAnyKind) {
  const std::string lf = temp_path("lf.txt"), crlf = temp_path("crlf.txt"), cr = temp_path("cr.txt");
  write_file(lf, "10 print \"a\"\n20 print \"b\"\n");
  write_file(crlf, "10 print \"a\"\r\n20 print \"b\"\r\n");
  write_file(cr, "10 print \"a\"\r20 print \"b\"\r");
  const std::string expected = dump_after({lf}, "list\r");
  // Without this check three dumps that all lack the program would pass as equal.
  EXPECT_NE(expected.find(" 20   print \"b\""), std::string::npos);
  EXPECT_EQ(dump_after({crlf}, "list\r"), expected);
  EXPECT_EQ(dump_after({cr}, "list\r"), expected);
}

TEST(ProgramFile, UnreadableFileIsNamedAndStatusIsOne) {
  // Two ways to fail: a path that does not exist, and a folder, which exists but cannot be read as
  // a file. Each must give one line on standard error and no screen at all.
  for (const std::string& bad : {std::string("/nonexistent/prog.txt"), std::string("/tmp")}) {
    const auto r = run_k4({"--headless", "--screen-text", "-", bad}, "");
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The rows after the last "]list" input line: what the listing showed.
std::string listing(const std::string& dump) {
  const auto at = dump.rfind("]list");
  if (at == std::string::npos) return "";
  const auto from = dump.find('\n', at) + 1;
  // The listing ends where the next prompt starts a row. With no prompt after it find gives npos,
  // and npos - from is still more than what is left, so substr runs to the end of the dump.
  return dump.substr(from, dump.find("\n]", from) - from);
}

TEST(ProgramFile, SaveThenLoadGivesTheSameStore) {
  const std::string saved = temp_path("saved.txt");
  const std::string keys =
      "10 PRINT \"Hello\"\r6500 x\r0 gr\r20  two blanks\r30 goto 10\r15 color=&h0f\r30\r";
  const std::string before = dump_after({"--save", saved}, keys + "list\r");
  EXPECT_EQ(read_file(saved), "0 gr\n10 print \"hello\"\n15 color=&h0f\n20  two blanks\n6500 x\n");
  const std::string loaded = dump_after({saved}, "list\r");
  // Guards the comparison after it: listing() gives "" when it finds no "]list", and two empty
  // strings would be equal.
  EXPECT_NE(listing(before).find(" 6500   x"), std::string::npos) << before;
  EXPECT_EQ(listing(loaded), listing(before));
}

TEST(ProgramFile, EmptyStoreNeverOverwritesAProgram) {
  const std::string saved = temp_path("keep.txt");
  write_file(saved, "10 print \"keep\"\n");
  // A print without a line number stores nothing, so the store is empty from start to end and the
  // file must stay as it was. Below, "10 x" followed by "new" leaves the store just as empty, but
  // a line had been in it.
  dump_after({"--save", saved}, "print \"nothing stored\"\r");
  EXPECT_EQ(read_file(saved), "10 print \"keep\"\n");
  // A store that was emptied on purpose is saved empty.
  dump_after({"--save", saved}, "10 x\rnew\r");
  EXPECT_EQ(read_file(saved), "");
}

// The child is forked here and not started with run_k4, because the test needs its pid while the
// program still runs. The old "99 old" must give way to all 2001 typed lines.
TEST(ProgramFile, SigtermDuringARunSavesTheWholeStore) {
  const std::string saved = temp_path("term.txt");
  const std::string input = temp_path("term-input.txt");
  write_file(saved, "99 old\n");
  std::string keys;
  for (int n = 1; n <= 2000; ++n) keys += std::to_string(n) + " print \"line " + std::to_string(n) + "\"\r";
  keys += "6000 goto 1\rrun\r";
  write_file(input, keys);
  const pid_t pid = fork();
  if (pid == 0) {
    freopen(input.c_str(), "rb", stdin);
    freopen("/dev/null", "wb", stdout);
    testing::exec_k4({"--headless", "--save", saved});
  }
  // A fixed wait for k4 to take in the 2002 inputs and begin the run; nothing here asks k4 how far
  // it has got.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // A process killed by the signal itself would not count as exited: k4 has to catch SIGTERM, save
  // and leave with status 0.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = read_file(saved);
  EXPECT_EQ(text.rfind("1 print \"line 1\"\n", 0), 0u);
  EXPECT_NE(text.find("\n2000 print \"line 2000\"\n6000 goto 1\n"), std::string::npos);
}

TEST(ProgramFile, UnwritableSaveIsReported) {
  const auto r = run_k4({"--headless", "--save", "/nonexistent/dir/p.txt"}, "10 x\r");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/nonexistent/dir/p.txt"), std::string::npos);
}

// A file that types back in as the very store that was saved: a line feed
// in a line, a CR, two-character keys, a line of 128 keys.
TEST(ProgramFile, EveryKindOfLineComesBackThroughTheBinary) {
  std::string f1s;
  // One F1 is two characters in the file, the sign for code 0 and a semicolon, but one key to the
  // machine. "30 " is 3 keys and 125 more make 128, exactly the most a line holds, though the line
  // is 503 bytes long.
  for (int i = 0; i < 125; ++i) f1s += "\xE2\x90\x80;";  // F1
  std::string file = "10 print \"a\xE2\x97\x99new\"\n";  // ◙: code 10
  file += "20 \xE2\x99\xAAx\n";                          // ♪: code 13
  file += "30 " + f1s + "\n";
  file += "40 print \"caf\xC3\xA9 \xE2\x96\x91\"\n";
  const std::string source = temp_path("kinds.txt"), copy = temp_path("kinds-copy.txt");
  write_file(source, file);
  // Standard input is empty, so all that the copy holds came from the source file. An empty
  // standard error shows that no line was refused or shortened on the way.
  const auto r = run_k4({"--headless", "--save", copy, source}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(copy), file);
}

TEST(ProgramFile, LinesTheMachineRefusesAreListedAtExit) {
  const std::string path = temp_path("refused.txt");
  write_file(path, "10 a\n6501 b\n20 " + std::string(200, 'c') + "\n30 x\xE2\x82\xAC\n40 d\n");
  const auto r = run_k4({"--headless", "--screen-text", "-", path}, "list\r");
  EXPECT_EQ(r.status, 0);
  const auto note = [&path](int line, const std::string& what) {
    return "k4: " + path + ":" + std::to_string(line) + ": " + what + "\n";
  };
  // The whole of standard error is compared, so the notes must come in file order and the good
  // lines, the first and the fifth, must cause none. Refused lines leave the status at 0.
  EXPECT_EQ(r.err, note(2, "not stored: the line number is above 6500 (\"Out of memory\")") +
                       note(3, "takes 202 keys: a line holds 128, the rest is left out") +
                       note(4, "U+20AC \"\xE2\x82\xAC\" has no K4 character: left out"));
  EXPECT_NE(r.out.find("40   d"), std::string::npos) << r.out;  // the lines after them are there
}

// Peak memory allowed to a k4 reading a file without end. A sanitized
// build needs some 15 MB before it reads anything.
constexpr long kMemoryBoundKb = (testing::kSanitizedBuild ? 40 : 16) * 1024;

// Reads the "name: value" pairs of /proc/PID/io up to rchar, the bytes the process has got from
// read calls, whatever the source. It gives 0 if the file cannot be read, so a caller waiting for
// a larger count just goes on waiting.
long bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

TEST(ProgramFile, EndlessAndHugeFilesLoadInBoundedMemory) {
  {
    testing::Child k4({"--headless", "/dev/zero"});
    // 256l << 20 is 268435456 bytes, many times the memory bound of 16 or 40 MB. A k4 that kept
    // what it read would be far past the bound by now. The peak is taken before the signal, while
    // the process still exists.
    EXPECT_TRUE(testing::eventually([&] { return bytes_read(k4.pid()) > 256l << 20; }, 60));
    EXPECT_LT(k4.peak_kb(), kMemoryBoundKb) << "kB at the peak";
    k4.signal(SIGTERM);
    EXPECT_EQ(k4.wait(), 0);
  }
  const std::string huge = temp_path("huge.txt");
  std::ofstream(huge).close();
  // Growing an empty file leaves a hole that reads as zeros, so no 200 MB have to be written
  // first.
  std::filesystem::resize_file(huge, 200l << 20);  // 200 MB of code 0 in one line
  testing::Child k4({"--headless", huge});
  EXPECT_TRUE(testing::eventually([&] { return bytes_read(k4.pid()) >= 200l << 20; }, 60));
  EXPECT_LT(k4.peak_kb(), kMemoryBoundKb) << "kB at the peak";
  // The open standard input keeps k4 at work until the peak has been read; closing it lets k4 end
  // by itself.
  k4.close_input();
  EXPECT_EQ(k4.wait(60), 0);
  EXPECT_EQ(k4.err(),
            "k4: " + huge + ":1: longer than 4096 bytes: a line holds 128 keys, the rest is left out\n");
  std::filesystem::remove(huge);
}

// Nobody writes the FIFO yet: k4 starts all the same, and types what comes.
TEST(ProgramFileInTmux, AFifoNoOneWritesDoesNotHoldTheStart) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  const std::string fifo = temp_path("waiting.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::Pane pane(25, 80, fifo);
  ASSERT_TRUE(pane.wait_for_text("Korvel K4")) << pane.screen();
  // Opening a FIFO for writing waits for a reader. The title was awaited before this, so it
  // appeared while the FIFO had no writer.
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string lines = "10 print \"through the fifo\"\nrun\n";
  EXPECT_EQ(::write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(writer);
  EXPECT_TRUE(pane.wait_until([&] {
    const std::string screen = pane.screen();
    const auto run = screen.find("]run");
    return run != std::string::npos && screen.find("through the fifo", run) != std::string::npos;
  })) << pane.screen();
}

TEST(ProgramFile, ConflictingOrEmptyOptionsAreUsageErrors) {
  const std::string same = temp_path("same.txt");
  // Besides plain conflicts and an empty name, these pair --edit with outputs named FILE~ and
  // FILE~3, the kind of name --edit gives the old program it keeps. The line feed before "usage"
  // means a message comes first.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--headless", "--window"},
                                               {"--headless", "--save", ""},
                                               {"--headless", "--save", same, "--screen-text", same},
                                               {"--headless", "--edit", "a", "--save", "b"},
                                               {"--headless", "--edit", same, "--screen-png", same + "~"},
                                               {"--headless", "--edit", same, "--screen-text", same + "~3"},
                                               {"--headless", "--record", same + ".png"}}) {
    const auto r = run_k4(args, "");
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_NE(r.err.find("\nusage: k4 "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The arguments are refused before any output is opened, so the shared name must not exist.
  EXPECT_FALSE(std::filesystem::exists(same));
}

TEST(Install, BinaryAndManualPage) {
  const std::string dest = temp_path("destdir");
  const std::string cmd =
      "DESTDIR=" + dest + " cmake --install " K4_BUILD_DIR " --prefix /usr/local > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat((dest + "/usr/local/bin/k4").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(stat((dest + "/usr/local/lib/k4/k4-window.so").c_str(), &st), 0);
  const std::string page = dest + "/usr/local/share/man/man1/k4.1";
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  const std::string rendered = temp_path("k4.man.txt");
  // MANWIDTH fixes the line width whatever the terminal, and 2>&1 puts man's own messages into the
  // same text.
  ASSERT_EQ(std::system(("MANWIDTH=80 man -l " + page + " > " + rendered + " 2>&1").c_str()), 0);
  const std::string text = read_file(rendered);
  for (const char* needle :
       {"--headless", "--save", "--edit", "end korvel", "PROGRAM FILES", "SAVING", "EXIT STATUS", "EXAMPLES"})
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  // SIGINT at the prompt ends k4 with status 0, which the page says where
  // it lists the ways to status 0.
  std::string flat;  // words apart by one space, as justified lines are not
  // A run of white space becomes one space and leading white space is dropped: "a  \n b" becomes
  // "a b". Phrases can then be found even where man breaks or stretches a line.
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)) || (!flat.empty() && flat.back() != ' '))
      flat += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
  const std::size_t status = flat.find("EXIT STATUS 0 ");
  ASSERT_NE(status, std::string::npos) << flat;
  const std::string zero = flat.substr(status, flat.find(" 1 Something failed", status) - status);
  EXPECT_NE(zero.find("SIGINT at the prompt"), std::string::npos) << zero;
  // Every option --help lists is in the synopsis and among the options.
  // The words man splits at the end of a line ("--graph- ics") made whole.
  for (std::size_t at; (at = flat.find("\u2010 ")) != std::string::npos;) flat.erase(at, sizeof "\u2010 " - 1);
  // Cuts from the first NAME to the next NEXT, both followed by a space. A heading that is not
  // there gives "", so the option checks below fail instead of searching the whole page.
  const auto section = [&flat](const std::string& name, const std::string& next) {
    const std::size_t at = flat.find(name + " ");
    return at == std::string::npos ? std::string() : flat.substr(at, flat.find(next + " ", at) - at);
  };
  const std::string synopsis = section("SYNOPSIS", "DESCRIPTION"), options = section("OPTIONS", "PROGRAM FILES");
  const auto help = run_k4({"--help"}, "");
  std::set<std::string> listed;
  for (std::size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at + 2)) {
    std::size_t end = at + 2;
    // Takes letters, digits and hyphens, so "--screen-text" stays whole and a blank or "=" ends
    // the name. The set drops options that the help names twice.
    while (end < help.out.size() && (std::isalnum(static_cast<unsigned char>(help.out[end])) || help.out[end] == '-'))
      ++end;
    listed.insert(help.out.substr(at, end - at));
  }
  // Keeps the loop below from passing on an empty set.
  EXPECT_TRUE(listed.count("--speed"));
  for (const std::string& option : listed) {
    EXPECT_NE(synopsis.find(option), std::string::npos) << option << " not in " << synopsis;
    EXPECT_NE(options.find(option), std::string::npos) << option;
  }
  // In the terminal Ctrl+Z is the machine's key, not the shell's stop.
  EXPECT_NE(flat.find("Ctrl+Z is a key like any other: it is typed as code 26"), std::string::npos);
}

}  // namespace
}  // namespace k4
