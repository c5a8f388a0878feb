// Programs in files through the real binary: k4 FILE, --save, make install.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <algorithm>

#include "k4_process.h"

namespace k4 {
namespace {

using testing::k4_binary;
using testing::read_file;
using testing::run_k4;
using testing::temp_path;

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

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

TEST(ProgramFile, LineEndsOfAnyKind) {
  const std::string lf = temp_path("lf.txt"), crlf = temp_path("crlf.txt"), cr = temp_path("cr.txt");
  write_file(lf, "10 print \"a\"\n20 print \"b\"\n");
  write_file(crlf, "10 print \"a\"\r\n20 print \"b\"\r\n");
  write_file(cr, "10 print \"a\"\r20 print \"b\"\r");
  const std::string expected = dump_after({lf}, "list\r");
  EXPECT_NE(expected.find(" 20   print \"b\""), std::string::npos);
  EXPECT_EQ(dump_after({crlf}, "list\r"), expected);
  EXPECT_EQ(dump_after({cr}, "list\r"), expected);
}

TEST(ProgramFile, UnreadableFileIsNamedAndStatusIsOne) {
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
  return dump.substr(from, dump.find("\n]", from) - from);
}

TEST(ProgramFile, SaveThenLoadGivesTheSameStore) {
  const std::string saved = temp_path("saved.txt");
  const std::string keys =
      "10 PRINT \"Hello\"\r6500 x\r0 gr\r20  two blanks\r30 goto 10\r15 color=&h0f\r30\r";
  const std::string before = dump_after({"--save", saved}, keys + "list\r");
  EXPECT_EQ(read_file(saved),
            "0 gr\n10 print \"hello\"\n15 color=&h0f\n20  two blanks\n6500 x\n");
  const std::string loaded = dump_after({saved}, "list\r");
  EXPECT_NE(listing(before).find(" 6500   x"), std::string::npos) << before;
  EXPECT_EQ(listing(loaded), listing(before));
}

TEST(ProgramFile, EmptyStoreNeverOverwritesAProgram) {
  const std::string saved = temp_path("keep.txt");
  write_file(saved, "10 print \"keep\"\n");
  dump_after({"--save", saved}, "print \"nothing stored\"\r");
  EXPECT_EQ(read_file(saved), "10 print \"keep\"\n");
  // A store that was emptied on purpose is saved empty.
  dump_after({"--save", saved}, "10 x\rnew\r");
  EXPECT_EQ(read_file(saved), "");
}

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
    execl(k4_binary().c_str(), "k4", "--headless", "--save", saved.c_str(), (char*)nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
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

TEST(Install, BinaryAndManualPage) {
  const std::string dest = temp_path("destdir");
  const std::string cmd = "DESTDIR=" + dest + " cmake --install " K4_BUILD_DIR " --prefix /usr/local > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat((dest + "/usr/local/bin/k4").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(stat((dest + "/usr/local/lib/k4/k4-window.so").c_str(), &st), 0);
  const std::string page = dest + "/usr/local/share/man/man1/k4.1";
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  const std::string rendered = temp_path("k4.man.txt");
  ASSERT_EQ(std::system(("MANWIDTH=80 man -l " + page + " > " + rendered + " 2>&1").c_str()), 0);
  const std::string text = read_file(rendered);
  for (const char* needle : {"--headless", "--save", "end korvel", "EXIT STATUS", "EXAMPLES"})
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
}

}  // namespace
}  // namespace k4
