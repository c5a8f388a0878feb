// The image encoders, decoded again: a PNG (through libpng) and a sixel
// (through the test's own decoder) must give back exactly the pixels of the
// rectangle of the enlarged picture that was asked for, margins included.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "platforms/driver/framebuffer.h"
#include "platforms/terminal/kitty_image.h"
#include "platforms/terminal/scaled_picture.h"
#include "platforms/terminal/sixel_image.h"
#include "support/image_test_support.h"

namespace k4 {
namespace {

using testing::TerminalPixels;

// A picture with every colour: blocks, single pixels, a plain band.
std::unique_ptr<Pixels> sample_picture() {
  auto p = std::make_unique<Pixels>();
  // The fixed seed gives the same picture in every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int y = 0; y < kPixelHeight; ++y)
    for (int x = 0; x < kPixelWidth; ++x) {
      // Blocks 7 wide and 5 high; each row of blocks moves on by 3 colours. At x = 14, y = 5 the
      // colour is 2 + 3 = 5.
      std::uint8_t c = static_cast<std::uint8_t>((x / 7 + y / 5 * 3) % 16);
      if (y >= 100 && y < 120) c = 9;
      if (y >= 150) c = static_cast<std::uint8_t>(random() % 16);
      (*p)[y * kPixelWidth + x] = c;
    }
  return p;
}

// The colour the enlarged picture has at terminal pixel (x, y). A run of length 1 names the one
// source pixel, or -1 in a margin. The mapping is axis_runs' own, which the AxisRuns test checks
// against written-out values.
std::uint32_t expected_at(const ScaledPicture& p, int x, int y) {
  const auto sx = axis_runs(x, 1, p.left, p.scale, kPixelWidth)[0].source;
  const auto sy = axis_runs(y, 1, p.top, p.scale, kPixelHeight)[0].source;
  return kPalette[colour_at(*p.picture, sx, sy)];
}

// The margins and the area are in terminal pixels, after scaling, not in picture pixels.
struct Case {
  const char* name;
  int scale, left, top;
  Rect area;
};

// The inner part starts at the odd x = 13, halfway through picture pixel 6, so enlarged pixels are
// cut at the edge. In "with margins around" the picture ends at 17 + 640 = 657 and 9 + 400 = 409,
// which leaves margins on the right and below too. The plain band at scale 2 is picture rows 100
// to 119, all colour 9.
const Case kCases[] = {
    {"whole picture at 1", 1, 0, 0, {0, 0, 320, 200}},
    {"whole picture at 3", 3, 0, 0, {0, 0, 960, 600}},
    {"inner part at 2", 2, 0, 0, {13, 7, 101, 53}},
    {"with margins around", 2, 17, 9, {0, 0, 680, 420}},
    {"margin only on the left and top", 3, 25, 11, {10, 4, 50, 40}},
    {"one pixel", 1, 0, 0, {319, 199, 1, 1}},
    {"plain band", 2, 0, 0, {0, 200, 640, 40}},
    {"random rows", 1, 0, 0, {0, 150, 320, 50}},
};

TEST(ImageEncoding, PngHoldsTheRectangle) {
  const auto picture = sample_picture();
  // One writer serves all the cases, so a small image after a large one must carry nothing over
  // from it.
  PngWriter writer;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ScaledPicture p{picture.get(), c.scale, c.left, c.top};
    const TerminalPixels png = testing::read_png_bytes(writer.write(p, c.area));
    // The size must hold before the loops below index the decoded pixels by it.
    ASSERT_EQ(png.width, c.area.width);
    ASSERT_EQ(png.height, c.area.height);
    for (int y = 0; y < c.area.height; ++y)
      for (int x = 0; x < c.area.width; ++x)
        ASSERT_EQ(png.at(x, y), expected_at(p, c.area.x + x, c.area.y + y)) << x << "," << y;
  }
}

// Two colours take one bit a pixel, three or four two bits.
TEST(ImageEncoding, PngUsesFewBitsForFewColours) {
  auto picture = std::make_unique<Pixels>();
  // The new picture is all 0, so row 0 holds colours 0 and 7, and row 1 holds 0 and 12. One row
  // gives two colours, both rows three.
  for (int x = 0; x < kPixelWidth; x += 3) (*picture)[x] = 7;
  for (int x = 0; x < kPixelWidth; x += 5) (*picture)[kPixelWidth + x] = 12;
  PngWriter writer;
  const ScaledPicture p{picture.get(), 1, 0, 0};
  const std::string two = writer.write(p, Rect{0, 0, kPixelWidth, 1});
  const std::string three = writer.write(p, Rect{0, 0, kPixelWidth, 2});
  // Byte 24 follows the 8-byte signature, the chunk's length and type (8 bytes) and the width and
  // height (8 bytes).
  EXPECT_EQ(two[24], 1) << "bit depth";
  EXPECT_EQ(three[24], 2) << "bit depth";
  EXPECT_EQ(testing::read_png_bytes(three).at(3, 0), kPalette[7]);
  EXPECT_EQ(testing::read_png_bytes(three).at(5, 1), kPalette[12]);
}

TEST(ImageEncoding, KittyCommandsAreChunked) {
  std::string data;
  // The values run through 0 to 250, so the data holds zero bytes, Esc and bytes above 127. Base64
  // keeps these out of the commands, which lets the loop below split on Esc sequences.
  for (int i = 0; i < 10000; ++i) data += char(i * 31 % 251);
  std::string out;
  append_kitty_command(out, "a=T,i=9", data);
  std::vector<std::string> commands;
  for (std::size_t at = 0; (at = out.find("\x1b_G", at)) != std::string::npos;) {
    const std::size_t end = out.find("\x1b\\", at);
    commands.push_back(out.substr(at + 3, end - at - 3));
    at = end;
  }
  // 10000 bytes make 3334 groups of 4 characters; three chunks of 4096 leave 1048 for the fourth.
  ASSERT_EQ(commands.size(), 4u);  // 13336 base64 bytes
  // Only the first chunk repeats the caller's keys; the later ones carry just m, which is 0 on the
  // last.
  EXPECT_EQ(commands[0].substr(0, commands[0].find(';')), "a=T,i=9,m=1");
  EXPECT_EQ(commands[1].substr(0, commands[1].find(';')), "m=1");
  EXPECT_EQ(commands[3].substr(0, commands[3].find(';')), "m=0");
  std::string payload;
  for (const auto& c : commands) {
    EXPECT_LE(c.size() - c.find(';') - 1, 4096u);
    payload += c.substr(c.find(';') + 1);
  }
  EXPECT_EQ(testing::base64_decoded(payload), data);

  std::string small;
  append_kitty_command(small, "a=d", "xy");
  // Data that fits one chunk gets no m key at all.
  EXPECT_EQ(small, "\x1b_Ga=d;eHk=\x1b\\");
}

// A full screen at scale 3 is one PNG of a few kilobytes: a screen of
// text (glyph rows repeating at a distance) and one of blocks with text
// below, each under 3.5 KB, about what zlib's full search reaches.
TEST(ImageEncoding, PngOfAFullScreenIsSmall) {
  Screen text;
  text.set_display_mode(DisplayMode::TextMode);
  text.set_text_window(1, 25);
  std::string all;
  for (int i = 0; i < kTextRows * kTextColumns - 1; ++i) all += char('!' + i % 90);
  text.print_text(all);
  Screen blocks;
  blocks.set_display_mode(DisplayMode::GraphicsMode);
  blocks.set_text_window(22, 25);
  blocks.set_viewport(40, 0, 280, 160);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      blocks.fill_box_index(6.0f * float(x), 4.0f * float(y), 6.0f * float(x) + 6, 4.0f * float(y) + 4,
                            std::uint8_t((x + 3 * y) % 16));
  for (int i = 0; i < 4; ++i) blocks.print_line(std::string(kTextColumns - 1, 'g'));
  PngWriter writer;
  for (const Screen* screen : {&text, &blocks}) {
    const Pixels picture = render_frame(*screen);
    const std::string png = writer.write(ScaledPicture{&picture, 3, 0, 0}, Rect{0, 0, 960, 600});
    EXPECT_LE(png.size(), 3500u) << (screen == &text ? "text" : "blocks");
    EXPECT_EQ(testing::read_png_bytes(png).at(959, 599), kPalette[colour_at(picture, 319, 199)]);
  }
}

// Bands of two colours, which colour is the commoner changing from band to
// band, as in text: a band may start with the colour the last ended with
// (1 before 15, whose number begins alike).
std::unique_ptr<Pixels> two_colour_picture() {
  auto p = std::make_unique<Pixels>();
  for (int y = 0; y < kPixelHeight; ++y)
    for (int x = 0; x < kPixelWidth; ++x) {
      // Three picture rows at scale 2 are six terminal rows, exactly one sixel band. With a top
      // margin of 1 they straddle two bands.
      const bool more_ones = y / 3 % 2 == 0;
      // 7 and 11 share no factor, so any 11 neighbouring pixels in a row give each remainder once:
      // 8 of them are colour 1, or 3 in the other rows.
      const bool one = (x * 7 + y * 3) % 11 < (more_ones ? 8 : 3);
      (*p)[y * kPixelWidth + x] = one ? 1 : 15;
    }
  return p;
}

TEST(ImageEncoding, SixelHoldsTheRectangle) {
  const auto sample = sample_picture();
  const auto two = two_colour_picture();
  // The pointers are borrowed from sample and two, which must outlive the list.
  std::vector<std::pair<const Pixels*, Case>> cases;
  for (const Case& c : kCases) cases.emplace_back(sample.get(), c);
  cases.emplace_back(two.get(), Case{"two colours at 3", 3, 0, 0, {0, 0, 960, 600}});
  // 401 rows are the margin row and 400 of picture; they end in a band of only 5 rows.
  cases.emplace_back(two.get(), Case{"two colours at 2, rows not on bands", 2, 0, 1, {0, 0, 640, 401}});
  for (const auto& [picture, c] : cases) {
    SCOPED_TRACE(c.name);
    const ScaledPicture p{picture, c.scale, c.left, c.top};
    const std::string bytes = sixel_image(p, c.area);
    ASSERT_TRUE(bytes.starts_with("\x1bP0;1;0q\"1;1;"));
    ASSERT_TRUE(bytes.ends_with("\x1b\\"));
    // The prefix check above ensures that the first q is the one ending the introducer. The
    // decoder gets what lies between it and the two-byte terminator.
    const std::size_t q = bytes.find('q') + 1;
    const auto img = testing::sixel_decoded(std::string_view(bytes).substr(q, bytes.size() - 2 - q));
    ASSERT_EQ(img.width, c.area.width);
    ASSERT_EQ(img.height, c.area.height);
    // Sixels are drawn six rows at a time, so the last band may reach up to 5 rows too far: 53
    // rows take 9 bands, 54 rows.
    EXPECT_LT(img.drawn_height, c.area.height + 6);
    for (int y = 0; y < c.area.height; ++y)
      for (int x = 0; x < c.area.width; ++x) {
        // Signed and wider than a colour, so that a negative value can mark an undrawn pixel apart
        // from black.
        const std::int64_t got = img.rgb[std::size_t(y) * img.width + x];
        ASSERT_GE(got, 0) << "not drawn at " << x << "," << y;
        const std::uint32_t want = expected_at(p, c.area.x + x, c.area.y + y);
        // Sixel colours are whole percents, so a channel may come back off by one: 85 is sent as
        // 33, and 33 percent of 255 is 84.15.
        for (int shift : {16, 8, 0})
          ASSERT_LE(std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)), 1) << x << "," << y;
      }
  }
}

// A plain rectangle is one fill a band, with repeats: a few bytes a band.
TEST(ImageEncoding, SixelOfAPlainRectangleIsShort) {
  auto picture = std::make_unique<Pixels>();
  picture->fill(4);
  const std::string bytes = sixel_image(ScaledPicture{picture.get(), 3, 0, 0}, Rect{0, 0, 960, 600});
  // 12 bytes a band and 60 for the rest.
  EXPECT_LT(bytes.size(), 100u * 12 + 60);  // 100 bands
  EXPECT_NE(bytes.find("#4;2;67;0;0"), std::string::npos) << "red given in percent";
  EXPECT_EQ(bytes.find("#0;"), std::string::npos) << "no register for a colour not there";
}

TEST(ImageEncoding, SixelPercent) {
  EXPECT_EQ(sixel_percent(0), 0);
  EXPECT_EQ(sixel_percent(85), 33);
  // 66.67 goes to the nearest percent; cutting off would give 66.
  EXPECT_EQ(sixel_percent(170), 67);
  EXPECT_EQ(sixel_percent(255), 100);
}

TEST(ScaledPicture, AxisRuns) {
  using V = std::vector<k4::Run>;
  EXPECT_EQ(axis_runs(0, 6, 0, 2, 320), (V{{0, 2}, {1, 2}, {2, 2}}));
  // The start falls in the second half of pixel 0 and the end in the first half of pixel 2, so
  // both get runs of 1.
  EXPECT_EQ(axis_runs(1, 4, 0, 2, 320), (V{{0, 1}, {1, 2}, {2, 1}}));
  EXPECT_EQ(axis_runs(0, 5, 3, 2, 320), (V{{-1, 3}, {0, 2}}));
  // The picture ends at 640, so 4 pixels are left from 636 and the other 4 are margin.
  EXPECT_EQ(axis_runs(636, 8, 0, 2, 320), (V{{318, 2}, {319, 2}, {-1, 4}}));
  EXPECT_EQ(axis_runs(0, 10, 20, 1, 320), (V{{-1, 10}}));
}

TEST(ScaledPicture, ChangedBands) {
  auto before = std::make_unique<Pixels>(), after = std::make_unique<Pixels>();
  EXPECT_TRUE(changed_bands(*before, *after, 8).empty());
  (*after)[10 * 320 + 5] = 1;
  (*after)[12 * 320 + 40] = 1;   // 2 rows below: same band
  (*after)[30 * 320 + 300] = 1;  // far below: a band of its own
  (*after)[199 * 320 + 319] = 1;
  // Rows 10 and 12 join into one rectangle that spans columns 5 to 40 and rows 10 to 12. Row 30
  // lies 18 rows further down, beyond the joining distance of 8.
  const std::vector<Rect> want = {{5, 10, 36, 3}, {300, 30, 1, 1}, {319, 199, 1, 1}};
  EXPECT_EQ(changed_bands(*before, *after, 8), want);
}

}  // namespace
}  // namespace k4
