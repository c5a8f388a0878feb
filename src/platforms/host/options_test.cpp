/*
 * Runs parse_options on whole command lines and checks either the resulting options or the exact
 * error text. The wording of the messages is therefore part of what is tested, and changing one
 * means changing its row here. Files are only named, not written; a temporary folder with one link
 * serves the cases where two spellings mean one place.
 */
#include "platforms/host/options.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_folder.h"

namespace k4 {
namespace {

TEST(Options, EditLoadsAndKeepsOneFile) {
  std::string error;
  const auto o = parse_options({"--edit", "p.txt", "--headless"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->edit);
  EXPECT_EQ(o->file, "p.txt");
  EXPECT_EQ(o->save, "p.txt");
  EXPECT_EQ(o->where, Options::Where::Headless);
  // Naming one file for both --save and FILE is allowed, and unlike --edit it leaves the edit flag
  // unset.
  const auto plain = parse_options({"--save", "p.txt", "p.txt"}, error);
  ASSERT_TRUE(plain) << error;
  EXPECT_FALSE(plain->edit);
}

TEST(Options, ConflictingOrEmptyOptionsAreRefused) {
  testing::TempFolder dir;
  const std::string a = dir / "a.txt";
  // a.txt is never created, so the link dangles. The cases using it have to be settled by
  // comparing resolved places, as there is no file whose identity could be compared.
  ASSERT_EQ(::symlink(a.c_str(), (dir / "link").c_str()), 0);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--headless", "--window"}, "--headless and --window cannot go together"},
      {{"--window", "x", "--headless"}, "--headless and --window cannot go together"},
      {{"--save", ""}, "option --save needs a file name, not an empty one"},
      {{"--screen-png", ""}, "option --screen-png needs a file name, not an empty one"},
      {{"--save"}, "option --save needs a file name"},
      {{"--save", "-"}, "option --save needs a file name, not -"},
      {{"--edit", "-"}, "option --edit needs a file name, not -"},
      {{""}, "FILE cannot be an empty name"},
      {{"--save", "a", "--save", "b"}, "option --save is given twice"},
      {{"--edit", "a", "--save", "b"}, "--edit and --save cannot go together"},
      {{"--save", "b", "--edit", "a"}, "--edit and --save cannot go together"},
      {{"--edit", "a", "b"}, "--edit loads its own file: no other FILE can be given"},
      {{"b", "--edit", "a"}, "--edit loads its own file: no other FILE can be given"},
      {{"a", "b"}, "only one FILE can be given: b"},
      {{"--bogus"}, "unknown option: --bogus"},
      {{"--save", a, "--screen-text", a}, "--save and --screen-text name the same file"},
      {{"--screen-text", dir / "link", "--screen-png", dir / "./a.txt"},
       "--screen-text and --screen-png name the same file"},
      {{"--screen-text", "-", "--screen-png", "-"}, "--screen-text and --screen-png name the same file"},
      {{"--edit", a, "--screen-png", a}, "--edit and --screen-png name the same file"},
      {{"--screen-text", a, a}, "--screen-text would write over FILE"},
  };
  for (const auto& [args, expected] : cases) {
    // A fresh string for each case keeps a message from an earlier one from passing as this one's.
    std::string error;
    EXPECT_FALSE(parse_options(args, error)) << expected;
    EXPECT_EQ(error, expected);
  }
  std::string error;
  // The accepted counterpart: the store may be FILE itself, and standard output beside a named
  // file is no clash.
  EXPECT_TRUE(parse_options({"--save", a, "--screen-text", "-", "--screen-png", dir / "b.png", a}, error))
      << error;
  EXPECT_TRUE(parse_options({"-"}, error)) << error;
}

}  // namespace
}  // namespace k4
