/*
 * Runs parse_options() on argument vectors and checks either the Options it returns or the exact
 * error text. Accepted command lines are checked field by field, while refused ones sit in a table
 * of arguments and messages. Some refusals depend on which file a name leads to, so that test
 * first builds a symbolic and a hard link in a temporary folder.
 */
#include "platforms/host/options.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace k4 {
namespace {

// --edit fills both file and save with its one name, so code that loads or saves needs no special
// case for it.
TEST(Options, EditLoadsAndKeepsOneFile) {
  std::string error;
  const auto o = parse_options({"--edit", "p.txt", "--headless"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->edit);
  EXPECT_EQ(o->file, "p.txt");
  EXPECT_EQ(o->save, "p.txt");
  EXPECT_EQ(o->where, Options::Where::Headless);
  // FILE and --save may name one file, which gives the same two fields as --edit; only the edit
  // flag tells the two command lines apart.
  const auto plain = parse_options({"--save", "p.txt", "p.txt"}, error);
  ASSERT_TRUE(plain) << error;
  EXPECT_FALSE(plain->edit);
}

// Every option with a value takes it after a blank or after "=".
TEST(Options, ValuesAfterEqualsAsAfterABlank) {
  // Both spellings must give the same result, so one set of expectations serves them. The bare
  // f.txt at the end also shows that the option before it took just its own value.
  const std::vector<std::vector<std::string>> forms = {
      {"--speed", "40", "--save", "s.txt", "--screen-text", "t.txt", "--screen-png", "p.png", "--record",
       "r.gif", "--graphics", "cells", "f.txt"},
      {"--speed=40", "--save=s.txt", "--screen-text=t.txt", "--screen-png=p.png", "--record=r.gif",
       "--graphics=cells", "f.txt"},
  };
  for (const auto& args : forms) {
    std::string error;
    const auto o = parse_options(args, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->speed, 40u);
    EXPECT_EQ(o->save, "s.txt");
    EXPECT_EQ(o->screen_text, "t.txt");
    EXPECT_EQ(o->screen_png, "p.png");
    EXPECT_EQ(o->record, "r.gif");
    EXPECT_EQ(o->graphics, Options::Graphics::Cells);
    EXPECT_EQ(o->file, "f.txt");
  }
  std::string error;
  // Only the first "=" separates option from value: "--edit=e=1.txt" must give the name "e=1.txt",
  // not "e" or "1.txt".
  const auto edit = parse_options({"--edit=e=1.txt"}, error);
  ASSERT_TRUE(edit) << error;
  EXPECT_EQ(edit->save, "e=1.txt");
}

TEST(Options, ConflictingOrEmptyOptionsAreRefused) {
  testing::TempFolder dir;
  const std::string a = dir / "a.txt";
  // a.txt itself is not created here, so the link dangles. The cases below still expect "link" and
  // "./a.txt" to count as the same file, so the check has to work for outputs that do not exist
  // yet.
  ASSERT_EQ(::symlink(a.c_str(), (dir / "link").c_str()), 0);
  // The backup under a second name, which a recording would write in place.
  std::FILE* kept = std::fopen((a + "~").c_str(), "w");
  ASSERT_NE(kept, nullptr);
  std::fputs("10 print \"old\"\n", kept);
  std::fclose(kept);
  // old.gif and a.txt~ are now one file under two unrelated names. Comparing paths cannot show
  // that, and link() needs its source to exist, hence the backup written first.
  ASSERT_EQ(::link((a + "~").c_str(), (dir / "old.gif").c_str()), 0);
  // Each entry pairs the arguments with the whole message. Conflicting options appear in both
  // orders because the message must not depend on which came first. Messages quote paths as they
  // were typed ("./a.txt~12"), although the comparison sees through links and dots. The --speed
  // message ends in the bad value, so "--speed=" leaves it ending in a blank, and "--speed=40"
  // before "--speed=0" does not hide the 0.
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
      {{"--headless=yes"}, "option --headless takes no value: --headless=yes"},
      {{"--speed="}, "--speed needs a number of statements a second, 1 to 1000000000: "},
      {{"--save="}, "option --save needs a file name, not an empty one"},
      {{"--speed=40", "--speed=0"}, "--speed needs a number of statements a second, 1 to 1000000000: 0"},
      {{"--save", a, "--screen-text", a}, "--save and --screen-text name the same file"},
      {{"--screen-text", dir / "link", "--screen-png", dir / "./a.txt"},
       "--screen-text and --screen-png name the same file"},
      {{"--screen-text", "-", "--screen-png", "-"}, "--screen-text and --screen-png name the same file"},
      {{"--edit", a, "--screen-png", a}, "--edit and --screen-png name the same file"},
      {{"--screen-text", a, a}, "--screen-text would write over FILE"},
      {{"--edit", a, "--screen-text", a + "~"}, "--screen-text would write over " + a + "~, the backup of " + a},
      {{"--save", dir / "link", "--screen-png", a + "~"},
       "--screen-png would write over " + a + "~, the backup of " + dir / "link"},
      {{"--edit", dir / "link", "--screen-text", dir / "./a.txt~12"},
       "--screen-text would write over " + dir / "./a.txt~12, a backup of " + dir / "link"},
      {{"--edit", a, "--screen-png", dir / ".a.txt.k4-lock"},
       "--screen-png would write over " + dir / ".a.txt.k4-lock, the lock of " + a},
      {{"--edit", a, "--screen-text", dir / ".a.txt.k4-new"},
       "--screen-text would write over " + dir / ".a.txt.k4-new, the journal of " + a + "'s saves"},
      {{"--edit", a, "--record", dir / "old.gif"},
       "--record would write over " + dir / "old.gif, a hard link of a.txt~, the backup of " + a},
  };
  // The expected message is printed on failure because it identifies the table entry; error starts
  // empty for each one, so no text is carried over.
  for (const auto& [args, expected] : cases) {
    std::string error;
    EXPECT_FALSE(parse_options(args, error)) << expected;
    EXPECT_EQ(error, expected);
  }
  std::string error;
  // Saving over FILE is allowed, though a screen dump over it is refused above. One dump may go to
  // standard output while the other goes to a file.
  EXPECT_TRUE(parse_options({"--save", a, "--screen-text", "-", "--screen-png", dir / "b.png", a}, error))
      << error;
  // "-" is accepted as FILE, unlike as the name for --save or --edit.
  EXPECT_TRUE(parse_options({"-"}, error)) << error;
  // Names near a backup's are free.
  for (const std::string& near : {a + "~x", a + "~1~", dir / "a.txt.k4-lock", dir / "b.txt~"})
    EXPECT_TRUE(parse_options({"--edit", a, "--screen-text", near}, error)) << near << ": " << error;
}

}  // namespace
}  // namespace k4
