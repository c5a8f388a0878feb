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
      {Shape::Square, 200, 100, {20, 0, 160, 100}},     // below one scale: fitted
      {Shape::Monitor, 960, 720, {0, 0, 960, 720}},
      {Shape::Monitor, 960, 600, {160, 60, 640, 480}},
      {Shape::Monitor, 1920, 1080, {320, 60, 1280, 960}},
      {Shape::Monitor, 300, 300, {0, 37, 300, 225}},
      {Shape::Square, 0, 600, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(place_picture(c.shape, c.width, c.height), c.want)
        << c.width << "x" << c.height << (c.shape == Shape::Square ? " square" : " 4:3");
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
