#include "platforms/headless/headless.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>

namespace k4 {
namespace {

// Writes down the piped bytes and their end.
class Sink : public InputSink {
 public:
  void key_pressed(const KeyPress&) override {}
  void key_released(PhysicalKey) override {}
  void pasted(std::string_view utf8, bool) override { text.append(utf8); }
  void piped(std::string_view bytes) override { text.append(bytes); }
  void type_in(std::unique_ptr<KeySource>) override {}
  void stop() override {}
  void interrupt() override {}
  void end_of_input() override { ended = true; }
  void leave() override {}
  std::string text;
  bool ended = false;
};

Step wanting(std::size_t bytes, Clock::time_point deadline = Clock::time_point::max()) {
  Step step;
  step.deadline = deadline;
  step.bytes_wanted = bytes;
  return step;
}

// Piped input is read only as far as the last step wanted it. Input that
// waited while none was wanted is waited for again as soon as a step wants
// some: the wait must not sleep through it.
TEST(HeadlessPlatform, ReadsAsMuchAsTheStepWants) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abcdef", 6), 6);
  HeadlessPlatform platform(fds[0]);
  Sink sink;
  platform.wait(wanting(0, Clock::time_point{}));
  platform.collect(sink);
  EXPECT_EQ(sink.text, "");
  auto waited = std::async(std::launch::async, [&] { platform.wait(wanting(4)); });
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the wait slept with input ready";
  platform.collect(sink);
  EXPECT_EQ(sink.text, "abcd");
  platform.collect(sink);
  EXPECT_EQ(sink.text, "abcd") << "read past what was wanted";
  platform.wait(wanting(100, Clock::time_point{}));
  platform.collect(sink);
  EXPECT_EQ(sink.text, "abcdef");
  EXPECT_FALSE(sink.ended);
  ::close(fds[1]);
  platform.collect(sink);
  EXPECT_TRUE(sink.ended);
  ::close(fds[0]);
}

}  // namespace
}  // namespace k4
