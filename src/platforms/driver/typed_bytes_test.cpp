// Bytes waiting to be typed: handed out in order, and never held with more
// than two pieces beyond them, however they were cut when they came.
#include "platforms/driver/typed_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace k4 {
namespace {

TEST(TypedBytes, HandsOutWhatCameInOrderHoldingLittleMore) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // of the additions, over and over
    std::size_t taken_between = 0;   // bytes taken after each addition
  };
  const Case cases[] = {
      {"one byte at a time", {1}},
      {"terminal reads", {4095, 4096, 17}},
      {"small and large in turn", {1, 20000, 3, TypedBytes::kPiece}},
      {"a window's paste, whole", {600000}, 99999},
      {"taken as it comes", {4096, 1, 30000}, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypedBytes bytes;
    std::string sent, got;
    std::size_t held_most = 0;
    for (std::size_t i = 0; sent.size() < 600000; ++i) {
      std::string more(c.sizes[i % c.sizes.size()], '\0');
      for (std::size_t j = 0; j < more.size(); ++j) more[j] = static_cast<char>((sent.size() + j) % 251);
      bytes.append(more);
      sent += more;
      held_most = std::max(held_most, bytes.capacity() - bytes.size());
      for (std::size_t n = 0; n < c.taken_between; ++n)
        if (const auto b = bytes.take()) got += static_cast<char>(*b);
      held_most = std::max(held_most, bytes.capacity() - bytes.size());
    }
    EXPECT_EQ(bytes.size(), sent.size() - got.size());
    while (const auto b = bytes.take()) got += static_cast<char>(*b);
    EXPECT_TRUE(got == sent) << "bytes out of order or lost";
    EXPECT_TRUE(bytes.empty());
    EXPECT_LE(held_most, 2 * TypedBytes::kPiece) << "held beyond what waits";
  }
}

}  // namespace
}  // namespace k4
