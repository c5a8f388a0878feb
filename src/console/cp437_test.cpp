/*
 * Checks the code page tables in both directions and the UTF-8 encoder, by a round trip over the
 * codes and by lists of chosen characters.
 */
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace k4 {
namespace {

// Code 0 is left out because it shows as a space, which maps back to 32.
TEST(Cp437, EveryVisibleCodeComesBackFromItsCharacter) {
  for (int code = 1; code < 256; ++code) {
    const auto c = cp437_to_unicode(static_cast<std::uint8_t>(code));
    EXPECT_EQ(unicode_to_cp437(c), code) << "code " << code;
  }
}

TEST(Cp437, CharactersOfChosenCodes) {
  const struct {
    int code;
    char32_t c;
  } cases[] = {
      {0, U' '},   {1, U'☺'},   {16, U'►'},  {17, U'◄'}, {31, U'▼'},     {32, U' '},
      {65, U'A'},  {126, U'~'}, {127, U'⌂'}, {128, U'Ç'}, {158, U'₧'},   {169, U'⌐'},
      {176, U'░'}, {186, U'║'}, {201, U'╔'}, {219, U'█'}, {224, U'α'},   {225, U'ß'},
      {227, U'π'}, {236, U'∞'}, {240, U'≡'}, {254, U'■'}, {255, U'\u00A0'},
  };
  for (const auto& k : cases)
    EXPECT_EQ(cp437_to_unicode(static_cast<std::uint8_t>(k.code)), k.c) << "code " << k.code;
}

// U+03B2 is here because code 225 shows as U+00DF, a different character that looks much like it.
TEST(Cp437, CharactersWithoutACode) {
  for (char32_t c : {U'\0', U'\t', U'\n', U'\x1F', U'\x7F', U'€', U'β', U'\uFFFD', U'\U0001F600'})
    EXPECT_EQ(unicode_to_cp437(c), std::nullopt) << static_cast<unsigned>(c);
}

TEST(Cp437, Utf8OfOneCharacter) {
  const struct {
    char32_t c;
    std::string utf8;
  } cases[] = {
      {U'A', "A"},
      {U'\u00A0', "\xC2\xA0"},
      {U'☺', "\xE2\x98\xBA"},
      {U'\U0001F600', "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"},    // a lone surrogate
      {0x110000, "\xEF\xBF\xBD"},  // beyond Unicode
  };
  for (const auto& k : cases) {
    // The text already in the string shows that append_utf8 adds to it and does not replace it.
    std::string out = "x";
    append_utf8(out, k.c);
    EXPECT_EQ(out, "x" + k.utf8) << static_cast<unsigned>(k.c);
  }
}

}  // namespace
}  // namespace k4
