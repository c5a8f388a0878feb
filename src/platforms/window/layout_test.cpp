#include "platforms/window/layout.h"

#include <gtest/gtest.h>

#include <ostream>

namespace k4 {

void PrintTo(const Rect& r, std::ostream* os) {
  *os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

namespace {

TEST(Layout, PictureCentredAtItsShape) {
  struct Case {
    Shape shape;
    int width, height;
    Rect want;
  } cases[] = {
      {Shape::Square, 960, 600, {0, 0, 960, 600}},
      {Shape::Square, 1000, 700, {20, 50, 960, 600}},   // whole scale, centred
      {Shape::Square, 1920, 1080, {160, 40, 1600, 1000}},
      {Shape::Square, 320, 1000, {0, 400, 320, 200}},
      {Shape::Monitor, 960, 720, {0, 0, 960, 720}},
      {Shape::Monitor, 960, 600, {160, 60, 640, 480}},
      {Shape::Monitor, 1920, 1080, {320, 60, 1280, 960}},
      {Shape::Square, 0, 600, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(place_picture(c.shape, c.width, c.height), c.want)
        << c.width << "x" << c.height << (c.shape == Shape::Square ? " square" : " 4:3");
}

// A window smaller than one scale shows the picture at scale 1, cut by its
// edges: it starts at the top-left corner, moves as little as brings the
// cursor's cell into view, keeps still while the cell is in view, and never
// shows a border; a side that fits is centred.
TEST(Layout, BelowOneScaleThePictureIsCutAndFollowsTheCursor) {
  const Rect square{0, 0, 320, 200}, monitor{0, 0, 320, 240};
  auto at = [](const Rect& size, int x, int y) { return Rect{x, y, size.width, size.height}; };
  struct Case {
    const char* what;
    Shape shape;
    int width, height;
    Rect focus, was, want;
  } cases[] = {
      {"first, cursor at home", Shape::Square, 100, 100, {0, 0, 8, 8}, {}, at(square, 0, 0)},
      {"first, cursor on row 25", Shape::Square, 100, 100, {0, 192, 8, 8}, {}, at(square, 0, -100)},
      {"cursor in the last column", Shape::Square, 100, 100, {312, 192, 8, 8}, at(square, 0, -100),
       at(square, -220, -100)},
      {"back to the first column", Shape::Square, 100, 100, {0, 192, 8, 8}, at(square, -220, -100),
       at(square, 0, -100)},
      {"one cell on, still in view", Shape::Square, 100, 100, {104, 144, 8, 8}, at(square, -50, -60),
       at(square, -50, -60)},
      {"one cell past the right edge", Shape::Square, 100, 100, {152, 144, 8, 8}, at(square, -50, -60),
       at(square, -60, -60)},
      {"one row above the top", Shape::Square, 100, 100, {104, 48, 8, 8}, at(square, -50, -60),
       at(square, -50, -48)},
      {"no cursor: where it was", Shape::Square, 100, 100, {}, at(square, -50, -60), at(square, -50, -60)},
      {"no cursor, never past the ends", Shape::Square, 100, 100, {}, at(square, -500, 40),
       at(square, -220, 0)},
      {"was of another size", Shape::Square, 100, 100, {}, {-500, -500, 640, 400}, at(square, 0, 0)},
      {"wide enough: centred across", Shape::Square, 400, 100, {0, 192, 8, 8}, {}, at(square, 40, -100)},
      {"high enough: centred down", Shape::Square, 200, 300, {312, 0, 8, 8}, {}, at(square, -120, 50)},
      {"4:3, cursor on row 25", Shape::Monitor, 300, 200, {0, 192, 8, 8}, {}, at(monitor, 0, -40)},
      {"4:3, fits across at 1", Shape::Monitor, 400, 200, {0, 0, 8, 8}, {}, at(monitor, 40, 0)},
      {"1x1: the cell's corner", Shape::Square, 1, 1, {312, 192, 8, 8}, {}, at(square, -312, -192)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(place_picture(c.shape, c.width, c.height, c.focus, c.was), c.want) << c.what;
}

TEST(Layout, ScaleFitsTheDisplay) {
  EXPECT_EQ(fitting_scale(Shape::Square, 1920, 1080, 3), 3);
  EXPECT_EQ(fitting_scale(Shape::Square, 800, 600, 3), 2);
  EXPECT_EQ(fitting_scale(Shape::Monitor, 1280, 700, 3), 2);  // 960x720 is too tall
  EXPECT_EQ(fitting_scale(Shape::Square, 300, 150, 3), 1);
  EXPECT_EQ(picture_size(Shape::Monitor, 3), (Rect{0, 0, 960, 720}));
}

// The first size of the window on desktops of common sizes (less a panel),
// and how small it may then be made.
TEST(Layout, FirstSizeFitsTheDesktopComfortably) {
  struct Case {
    Shape shape;
    int width, height;
    int scale, minimum;
  } cases[] = {
      {Shape::Square, 1280, 1024, 3, 1},  // 1280x800 would fill it edge to edge
      {Shape::Square, 1366, 740, 3, 1},
      {Shape::Square, 1920, 1050, 4, 2},
      {Shape::Monitor, 1920, 1050, 3, 1},  // 1280x960 leaves no room
      {Shape::Square, 2560, 1410, 6, 2},
      {Shape::Square, 3840, 2130, 9, 2},
      {Shape::Square, 640, 480, 1, 1},
      {Shape::Square, 100, 100, 1, 1},  // smaller than the picture: still 1
  };
  for (const Case& c : cases) {
    const int scale = comfortable_scale(c.shape, c.width, c.height);
    EXPECT_EQ(scale, c.scale) << c.width << "x" << c.height;
    EXPECT_EQ(minimum_scale(scale), c.minimum) << c.width << "x" << c.height;
  }
  EXPECT_EQ(whole_scale(Shape::Square, 1000, 700), 3);
  EXPECT_EQ(whole_scale(Shape::Monitor, 960, 700), 2);
  EXPECT_EQ(whole_scale(Shape::Square, 300, 200), 0);
}

}  // namespace
}  // namespace k4
