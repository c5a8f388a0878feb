#include "platforms/driver/program_source.h"

#include <gtest/gtest.h>

#include <string>

namespace k4 {
namespace {

// Every key the source has ready now, as text (Enter as "\r").
std::string take_ready(KeySource& source) {
  std::string typed;
  while (const auto key = source.next()) typed += key->text();
  return typed;
}

TEST(ProgramTextSource, ReadsTextInMemoryAsAFileIsRead) {
  ProgramTextSource source(std::string("10 \xE2\x90\x80;\r\n20 b"));
  EXPECT_FALSE(source.ended());
  EXPECT_EQ(take_ready(source), std::string("10 \0;\r20 b\r", 11));
  EXPECT_TRUE(source.ended());
  ProgramTextSource empty("");
  EXPECT_EQ(take_ready(empty), "");
  EXPECT_TRUE(empty.ended());
}

}  // namespace
}  // namespace k4
