// fontgen: builds the machine's 8x8 character set from a PC console font.
//
//   fontgen FONT.psf.gz OUTPUT.cpp
//
// The font (PSF1 or PSF2, gzip-compressed or not) must be 8x8 and carry a
// Unicode table. Each code of code page 437 gets the glyph the font lists
// for the code's Unicode character. A few characters are drawn here
// instead, and the tool says which and why:
//   - the font has no glyph for them at all;
//   - the font only offers another character's glyph as a stand-in (the
//     double-line box pieces share the single-line ones, the solid
//     triangles share the arrows), which would make two codes look alike;
//   - the font's glyph is plainly another character's: in the VGA8 fonts
//     of console-setup the Greek run from alpha to epsilon holds box pieces
//     and maths signs (gamma is drawn as a T-junction, pi as the triple
//     bar), so those letters are always drawn here.
// The result is a C++ source defining k4::font_data::kGlyphs. The build
// fails, rather than producing a character set with holes or look-alikes,
// if a code has no glyph or two codes other than the blanks share one.

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/cp437.h"

namespace {

using Bitmap = std::array<std::uint8_t, 8>;

struct Drawing {
  char32_t c;
  std::array<const char*, 8> rows;  // '#' ink, '.' paper; 8 columns each
};

// Drawn in the manner of the font: strokes two pixels wide, the single
// box lines at columns 3-4 and row 4, the double ones at columns 2-3 and
// 5-6 and rows 2 and 4.
const Drawing kDrawings[] = {
    {U'►', {"#.......", "###.....", "#####...", "#######.", "#####...", "###.....", "#.......", "........"}},
    {U'◄', {"......#.", "....###.", "..#####.", "#######.", "..#####.", "....###.", "......#.", "........"}},
    {U'▲', {"........", "...##...", "..####..", ".######.", "########", "########", "........", "........"}},
    {U'▼', {"........", "########", "########", ".######.", "..####..", "...##...", "........", "........"}},
    {U'₧', {"#####...", "##..##..", "##..##..", "#####.#.", "##...##.", "##..####", "##...##.", "##...###"}},
    {U'⌐', {"........", "........", "........", "#######.", "##......", "##......", "........", "........"}},
    {U'╡', {"...##...", "...##...", "#####...", "...##...", "#####...", "...##...", "...##...", "...##..."}},
    {U'╢', {"..##.##.", "..##.##.", "..##.##.", "..##.##.", "####.##.", "..##.##.", "..##.##.", "..##.##."}},
    {U'╖', {"........", "........", "........", "........", "#######.", "..##.##.", "..##.##.", "..##.##."}},
    {U'╕', {"........", "........", "#####...", "...##...", "#####...", "...##...", "...##...", "...##..."}},
    {U'╣', {"..##.##.", "..##.##.", "####.##.", ".....##.", "####.##.", "..##.##.", "..##.##.", "..##.##."}},
    {U'║', {"..##.##.", "..##.##.", "..##.##.", "..##.##.", "..##.##.", "..##.##.", "..##.##.", "..##.##."}},
    {U'╗', {"........", "........", "#######.", ".....##.", "####.##.", "..##.##.", "..##.##.", "..##.##."}},
    {U'╝', {"..##.##.", "..##.##.", "####.##.", ".....##.", "#######.", "........", "........", "........"}},
    {U'╜', {"..##.##.", "..##.##.", "..##.##.", "..##.##.", "#######.", "........", "........", "........"}},
    {U'╛', {"...##...", "...##...", "#####...", "...##...", "#####...", "........", "........", "........"}},
    {U'╞', {"...##...", "...##...", "...#####", "...##...", "...#####", "...##...", "...##...", "...##..."}},
    {U'╟', {"..##.##.", "..##.##.", "..##.##.", "..##.##.", "..##.###", "..##.##.", "..##.##.", "..##.##."}},
    {U'╚', {"..##.##.", "..##.##.", "..##.###", "..##....", "..######", "........", "........", "........"}},
    {U'╔', {"........", "........", "..######", "..##....", "..##.###", "..##.##.", "..##.##.", "..##.##."}},
    {U'╩', {"..##.##.", "..##.##.", "####.###", "........", "########", "........", "........", "........"}},
    {U'╦', {"........", "........", "########", "........", "####.###", "..##.##.", "..##.##.", "..##.##."}},
    {U'╠', {"..##.##.", "..##.##.", "..##.###", "..##....", "..##.###", "..##.##.", "..##.##.", "..##.##."}},
    {U'═', {"........", "........", "########", "........", "########", "........", "........", "........"}},
    {U'╬', {"..##.##.", "..##.##.", "####.###", "........", "####.###", "..##.##.", "..##.##.", "..##.##."}},
    {U'╧', {"...##...", "...##...", "########", "........", "########", "........", "........", "........"}},
    {U'╨', {"..##.##.", "..##.##.", "..##.##.", "..##.##.", "########", "........", "........", "........"}},
    {U'╤', {"........", "........", "########", "........", "########", "...##...", "...##...", "...##..."}},
    {U'╥', {"........", "........", "........", "........", "########", "..##.##.", "..##.##.", "..##.##."}},
    {U'╙', {"..##.##.", "..##.##.", "..##.##.", "..##.##.", "..######", "........", "........", "........"}},
    {U'╘', {"...##...", "...##...", "...#####", "...##...", "...#####", "........", "........", "........"}},
    {U'╒', {"........", "........", "...#####", "...##...", "...#####", "...##...", "...##...", "...##..."}},
    {U'╓', {"........", "........", "........", "........", "..######", "..##.##.", "..##.##.", "..##.##."}},
    {U'╫', {"..##.##.", "..##.##.", "..##.##.", "..##.##.", "########", "..##.##.", "..##.##.", "..##.##."}},
    {U'╪', {"...##...", "...##...", "########", "...##...", "########", "...##...", "...##...", "...##..."}},
    {U'α', {"........", "........", ".###.##.", "##.###..", "##.#....", "##.###..", ".###.##.", "........"}},
    {U'Γ', {"#######.", "##...##.", "##......", "##......", "##......", "##......", "##......", "........"}},
    {U'π', {"........", "#######.", ".##.##..", ".##.##..", ".##.##..", ".##.##..", ".##.##..", "........"}},
    {U'Σ', {"#######.", "##...##.", ".##.....", "..##....", ".##.....", "##...##.", "#######.", "........"}},
    {U'σ', {"........", "........", ".######.", "##.##...", "##.##...", "##.##...", ".###....", "........"}},
    {U'τ', {"........", ".###.##.", "##.###..", "...##...", "...##...", "...##...", "...##...", "........"}},
    {U'Φ', {"######..", "..##....", ".####...", "##..##..", "##..##..", ".####...", "..##....", "######.."}},
    {U'Θ', {"..###...", ".##.##..", "##...##.", "#######.", "##...##.", ".##.##..", "..###...", "........"}},
    {U'Ω', {"..###...", ".##.##..", "##...##.", "##...##.", ".##.##..", ".##.##..", "###.###.", "........"}},
    {U'δ', {"...###..", "..##....", "...##...", ".#####..", "##..##..", "##..##..", ".####...", "........"}},
    {U'∞', {"........", "........", ".######.", "##.##.##", "##.##.##", ".######.", "........", "........"}},
    {U'φ', {".....##.", "....##..", ".######.", "##.##.##", "##.##.##", ".######.", ".##.....", "##......"}},
    {U'ε', {"..###...", ".##.....", "##......", "#####...", "##......", ".##.....", "..###...", "........"}},
    {U'∩', {"........", ".#####..", "##...##.", "##...##.", "##...##.", "##...##.", "##...##.", "........"}},
    {U'≡', {"........", "#######.", "........", "#######.", "........", "#######.", "........", "........"}},
};

// Characters whose glyph in the font is another character's (see above).
const std::set<char32_t> kWrongInFont = {U'α', U'Γ', U'π', U'Σ', U'σ', U'τ',
                                         U'Φ', U'Θ', U'Ω', U'δ', U'φ', U'ε'};

struct Font {
  std::vector<Bitmap> glyphs;
  std::map<char32_t, std::size_t> index;  // first glyph listing a character
};

std::string hex(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

std::string describe(std::uint8_t code, char32_t c) {
  std::string s;
  k4::append_utf8(s, c);
  return s + " " + std::to_string(code);
}

bool read_file(const char* path, std::vector<std::uint8_t>& out, std::string& error) {
  gzFile f = gzopen(path, "rb");  // reads uncompressed files as they are
  if (!f) {
    error = std::string("cannot open ") + path;
    return false;
  }
  std::uint8_t buf[65536];
  for (;;) {
    int n = gzread(f, buf, sizeof buf);
    if (n < 0) {
      int code = 0;
      error = std::string("cannot read ") + path + ": " + gzerror(f, &code);
      gzclose(f);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  gzclose(f);
  return true;
}

std::uint32_t le32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

void add(Font& font, char32_t c, std::size_t glyph) { font.index.emplace(c, glyph); }

// The `count` 8-byte bitmaps from d[at] on; `at` ends after them. The
// caller has checked that they are all there.
void read_bitmaps(const std::vector<std::uint8_t>& d, std::size_t& at, std::size_t count, Font& font) {
  for (std::size_t g = 0; g < count; ++g, at += 8) {
    Bitmap b;
    for (int r = 0; r < 8; ++r) b[r] = d[at + r];
    font.glyphs.push_back(b);
  }
}

// PSF1: 4-byte header; 256 or 512 glyphs of charsize bytes (8 pixels wide);
// the table lists 16-bit characters for each glyph, ended by 0xFFFF, with
// 0xFFFE opening the glyph's multi-character sequences.
bool parse_psf1(const std::vector<std::uint8_t>& d, Font& font, std::string& error) {
  const unsigned mode = d[2], height = d[3];
  if (height != 8) {
    error = "glyphs are " + std::to_string(height) + " rows high; an 8x8 font is needed";
    return false;
  }
  if (!(mode & 0x06)) {
    error = "the font has no Unicode table";
    return false;
  }
  const std::size_t count = (mode & 0x01) ? 512 : 256;
  std::size_t at = 4;
  if (d.size() < at + count * 8) {
    error = "the font is cut short";
    return false;
  }
  read_bitmaps(d, at, count, font);
  std::size_t g = 0;
  bool in_sequence = false;
  while (g < count && at + 1 < d.size()) {
    const unsigned v = d[at] | d[at + 1] << 8;
    at += 2;
    if (v == 0xFFFF) {
      ++g;
      in_sequence = false;
    } else if (v == 0xFFFE) {
      in_sequence = true;
    } else if (!in_sequence) {
      add(font, v, g);
    }
  }
  return true;
}

// PSF2: 32-byte header of little-endian words; the table lists UTF-8
// characters for each glyph, ended by 0xFF, with 0xFE opening sequences.
bool parse_psf2(const std::vector<std::uint8_t>& d, Font& font, std::string& error) {
  if (d.size() < 32) {
    error = "the font is cut short";
    return false;
  }
  const std::uint32_t header = le32(d, 8), flags = le32(d, 12), count = le32(d, 16),
                      charsize = le32(d, 20), height = le32(d, 24), width = le32(d, 28);
  if (width != 8 || height != 8 || charsize != 8) {
    error = "glyphs are " + std::to_string(width) + "x" + std::to_string(height) +
            "; an 8x8 font is needed";
    return false;
  }
  if (!(flags & 1)) {
    error = "the font has no Unicode table";
    return false;
  }
  if (header < 32 || count > 65536 || d.size() < header || d.size() - header < count * 8ull) {
    error = "the font is cut short";
    return false;
  }
  std::size_t at = header;
  read_bitmaps(d, at, count, font);
  std::size_t g = 0;
  bool in_sequence = false;
  while (g < count && at < d.size()) {
    const std::uint8_t lead = d[at];
    if (lead == 0xFF) {
      ++g;
      in_sequence = false;
      ++at;
      continue;
    }
    if (lead == 0xFE) {
      in_sequence = true;
      ++at;
      continue;
    }
    int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || at + extra >= d.size()) {
      error = "the Unicode table is malformed";
      return false;
    }
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) c = c << 6 | (d[at + i] & 0x3F);
    at += 1 + extra;
    if (!in_sequence) add(font, c, g);
  }
  return true;
}

bool parse_font(const std::vector<std::uint8_t>& d, Font& font, std::string& error) {
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) return parse_psf1(d, font, error);
  if (d.size() >= 4 && d[0] == 0x72 && d[1] == 0xB5 && d[2] == 0x4A && d[3] == 0x86)
    return parse_psf2(d, font, error);
  error = "not a PSF font";
  return false;
}

bool to_bitmap(const Drawing& drawing, Bitmap& out) {
  for (int r = 0; r < 8; ++r) {
    const std::string row = drawing.rows[r];
    if (row.size() != 8) return false;
    out[r] = 0;
    for (int x = 0; x < 8; ++x) {
      if (row[x] == '#') out[r] = static_cast<std::uint8_t>(out[r] | 0x80 >> x);
      else if (row[x] != '.') return false;
    }
  }
  return true;
}

std::string render(const std::array<Bitmap, 256>& set, const char* font_path) {
  std::ostringstream out;
  out << "// Generated by fontgen from " << font_path << "; do not edit.\n"
      << "#include \"console/font.h\"\n\n"
      << "namespace k4::font_data {\n\n"
      << "extern const std::array<Glyph, 256> kGlyphs;\n"
      << "const std::array<Glyph, 256> kGlyphs = {{\n";
  for (int code = 0; code < 256; ++code) {
    out << "    {{";
    for (int r = 0; r < 8; ++r) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02X", set[code][r]);
      out << (r ? ", " : "") << buf;
    }
    out << "}},  // " << code << " " << hex(k4::cp437_to_unicode(static_cast<std::uint8_t>(code)))
        << "\n";
  }
  out << "}};\n\n}  // namespace k4::font_data\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fontgen FONT.psf.gz OUTPUT.cpp\n";
    return 2;
  }
  const char* font_path = argv[1];
  const std::string out_path = argv[2];
  auto fail = [&](const std::string& message) {
    std::cerr << "fontgen: " << font_path << ": " << message << "\n";
    return 1;
  };

  std::vector<std::uint8_t> data;
  std::string error;
  Font font;
  if (!read_file(font_path, data, error) || !parse_font(data, font, error)) return fail(error);

  std::map<char32_t, Bitmap> drawn;
  for (const Drawing& drawing : kDrawings) {
    Bitmap b;
    if (!to_bitmap(drawing, b)) return fail("bad drawing for " + hex(drawing.c));
    drawn[drawing.c] = b;
  }

  // How many codes would show each glyph of the font, to spot stand-ins:
  // those drawn here, and those whose glyph is left to them alone.
  std::map<std::size_t, int> users, users_kept;
  for (int code = 1; code < 256; ++code) {
    const char32_t c = k4::cp437_to_unicode(static_cast<std::uint8_t>(code));
    if (c == U' ' || c == U'\u00A0') continue;
    if (auto it = font.index.find(c); it != font.index.end()) {
      ++users[it->second];
      if (!drawn.count(c)) ++users_kept[it->second];
    }
  }

  std::array<Bitmap, 256> set{};
  std::vector<std::string> absent, stand_in, wrong, also;
  for (int code = 1; code < 256; ++code) {
    const auto u8 = static_cast<std::uint8_t>(code);
    const char32_t c = k4::cp437_to_unicode(u8);
    const auto found = font.index.find(c);
    if (auto d = drawn.find(c); d != drawn.end()) {
      set[code] = d->second;
      if (found == font.index.end()) absent.push_back(describe(u8, c));
      else if (kWrongInFont.count(c)) wrong.push_back(describe(u8, c));
      else if (users[found->second] > 1) stand_in.push_back(describe(u8, c));
      else also.push_back(describe(u8, c));
      continue;
    }
    if (found == font.index.end()) return fail("no glyph for " + hex(c) + " " + describe(u8, c));
    if (c != U' ' && c != U'\u00A0' && users_kept[found->second] > 1)
      return fail("the glyph for " + hex(c) + " " + describe(u8, c) +
                  " is shared with another character");
    set[code] = font.glyphs[found->second];
  }

  // Every code but the blanks (0, 32, 255) must look different.
  std::map<Bitmap, int> seen;
  for (int code = 0; code < 256; ++code) {
    if (code == 0 || code == 32 || code == 255) continue;
    auto [it, fresh] = seen.emplace(set[code], code);
    if (!fresh)
      return fail("codes " + std::to_string(it->second) + " and " + std::to_string(code) +
                  " would look alike");
  }

  auto list = [](const char* title, const std::vector<std::string>& items) {
    if (items.empty()) return;
    std::cout << "fontgen: " << title << ":";
    for (std::size_t i = 0; i < items.size(); ++i)
      std::cout << (i % 12 ? ", " : "\n  ") << items[i];
    std::cout << "\n";
  };
  list("not in the font, drawn here", absent);
  list("the font only has a stand-in, drawn here", stand_in);
  list("the font's glyph is another character's, drawn here", wrong);
  list("drawn here, though the font now has a glyph of its own", also);

  const std::string temp = out_path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << render(set, font_path);
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      std::cerr << "fontgen: cannot write " << out_path << "\n";
      return 1;
    }
  }
  if (std::rename(temp.c_str(), out_path.c_str()) != 0) {
    std::remove(temp.c_str());
    std::cerr << "fontgen: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}
