#include "console/font.h"

namespace k4 {

// Built from a console font when the tree is compiled (see font.cmake and
// tools/fontgen); nothing is read at run time.
namespace font_data {
extern const std::array<Glyph, 256> kGlyphs;
}

const Glyph& glyph(std::uint8_t code) { return font_data::kGlyphs[code]; }

}  // namespace k4
