#include "platforms/host/program_file_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "temp_folder.h"

namespace k4 {
namespace {

using testing::TempFolder;
using testing::write_bytes;

// Every key the source has ready now, as text (Enter as "\r").
std::string take_ready(KeySource& source) {
  std::string typed;
  while (const auto key = source.next()) typed += key->text();
  return typed;
}

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

TEST(ProgramFileSource, ReadsAFileToItsEndAndNotesHowItStood) {
  TempFolder dir;
  write_bytes(dir / "p.txt", "10 a\r\n20 b");
  auto report = std::make_shared<LoadReport>("p.txt");
  std::string reason;
  auto source = ProgramFileSource::open(dir / "p.txt", report, reason);
  ASSERT_TRUE(source) << reason;
  EXPECT_EQ(take_ready(*source), "10 a\r20 b\r");
  EXPECT_TRUE(source->ended());
  EXPECT_EQ(source->wait_fd(), -1);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "p.txt").c_str(), &st), 0);
  EXPECT_TRUE(report->complete());
  EXPECT_EQ(report->identity(), FileIdentity::of(st));
}

TEST(ProgramFileSource, FilesThatCannotBeReadAreRefusedWithTheReason) {
  TempFolder dir;
  for (const auto& [path, reason] :
       {std::pair{dir / "none.txt", "No such file or directory"}, std::pair{dir.path(), "Is a directory"}}) {
    std::string why;
    EXPECT_FALSE(ProgramFileSource::open(path, std::make_shared<LoadReport>(path), why));
    EXPECT_EQ(why, reason);
  }
}

// Opening a FIFO no one writes to does not wait; its keys come as a writer
// sends them, and it ends when the writer is gone.
TEST(ProgramFileSource, AFifoIsWaitedOnNotBlockedOn) {
  TempFolder dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto report = std::make_shared<LoadReport>(fifo);
  std::string reason;
  auto source = ProgramFileSource::open(fifo, report, reason);
  ASSERT_TRUE(source) << reason;
  EXPECT_EQ(take_ready(*source), "");
  EXPECT_FALSE(source->ended());
  ASSERT_GE(source->wait_fd(), 0);
  EXPECT_FALSE(readable(source->wait_fd(), 50));  // nothing to wake for: no busy waiting

  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "10 a\n20", 7), 7);
  EXPECT_TRUE(readable(source->wait_fd(), 1000));
  EXPECT_EQ(take_ready(*source), "10 a\r");
  EXPECT_FALSE(source->ended());
  ASSERT_EQ(::write(writer, " b\n", 3), 3);
  ::close(writer);
  EXPECT_TRUE(readable(source->wait_fd(), 1000));
  EXPECT_EQ(take_ready(*source), "20 b\r");
  EXPECT_TRUE(source->ended());
  EXPECT_EQ(report->text(), "");
}

// A line without end is read in bounded pieces and never held whole.
TEST(ProgramFileSource, ALineWithoutEndIsPassedOverPieceByPiece) {
  auto report = std::make_shared<LoadReport>("/dev/zero");
  std::string reason;
  auto source = ProgramFileSource::open("/dev/zero", report, reason);
  ASSERT_TRUE(source) << reason;
  for (int i = 0; i < 64; ++i) EXPECT_FALSE(source->next());  // 64 MB read, and returned each time
  EXPECT_FALSE(source->ended());
}

}  // namespace
}  // namespace k4
