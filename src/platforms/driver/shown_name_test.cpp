/*
 * Checks shown_name against a table of raw names and expected forms: plain text and whole UTF-8
 * characters pass unchanged, while control characters and undecodable bytes become octal, so byte
 * 0x9b (2*64 + 3*8 + 3) reads \233.
 */
#include "platforms/driver/shown_name.h"

#include <gtest/gtest.h>

#include <string>

namespace k4 {
namespace {

TEST(ShownName, ControlBytesNeverStandAsThemselves) {
  const struct {
    // Held as std::string so that a name can contain a NUL, given its length explicitly.
    std::string name, shown;
  } cases[] = {
      {"prog.txt", "prog.txt"},
      {"dir/été ☺.txt", "dir/été ☺.txt"},
      {"prog\033]0;owned\a\033[8m.txt", "prog\\033]0;owned\\007\\033[8m.txt"},
      {"a\nb\rc\td", "a\\012b\\015c\\011d"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"del\x7f", "del\\177"},
      {"back\\slash", "back\\\\slash"},
      {"c1 \xc2\x9b" "31m", "c1 \\302\\23331m"},       // CSI as UTF-8
      {"c1 \x9b" "31m", "c1 \\23331m"},                 // CSI as a byte
      {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},
      {"cut \xe2\x98", "cut \\342\\230"},               // a sequence cut short
      {"long \xc0\x9b", "long \\300\\233"},            // an overlong form
      {"high \xf4\x90\x80\x80", "high \\364\\220\\200\\200"},
      {"emoji \xf0\x9f\x98\x80", "emoji \xf0\x9f\x98\x80"},
      {"surrogate \xed\xa0\x80", "surrogate \\355\\240\\200"},
  };
  // A failing case is named by its escaped form, which holds no control bytes.
  for (const auto& c : cases) EXPECT_EQ(shown_name(c.name), c.shown) << c.shown;
}

}  // namespace
}  // namespace k4
