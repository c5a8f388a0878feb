#include "platforms/headless/headless.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>

namespace k4 {
namespace {

// Takes typed bytes only while it has room.
class Sink : public InputSink {
 public:
  void key_pressed(const KeyPress&) override {}
  void key_released(PhysicalKey) override {}
  void pasted(std::string_view utf8, bool) override { text.append(utf8); }
  void piped(std::string_view bytes) override { text.append(bytes); }
  void type_in(std::unique_ptr<KeySource>) override {}
  void stop() override {}
  void interrupt() override {}
  bool wants_bytes() const override { return room; }
  void end_of_input() override { ended = true; }
  void leave() override {}
  std::string text;
  bool room = true;
  bool ended = false;
};

// Input that waited while the sink was full is waited for again as soon as
// a step has made room: the wait must not sleep through it.
TEST(HeadlessPlatform, ReadsAgainOnceTheSinkHasRoom) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  HeadlessPlatform platform(fds[0]);
  Sink sink;
  sink.room = false;
  platform.collect(sink);
  EXPECT_EQ(sink.text, "");
  sink.room = true;  // a step took what waited
  auto waited = std::async(std::launch::async, [&] { platform.wait(Clock::time_point::max(), -1); });
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the wait slept with input ready";
  platform.collect(sink);
  EXPECT_EQ(sink.text, "abc");
  ::close(fds[1]);
  platform.collect(sink);
  EXPECT_TRUE(sink.ended);
  ::close(fds[0]);
}

}  // namespace
}  // namespace k4
