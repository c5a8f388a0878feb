// For the image tests: a model of a terminal that shows images, fed the
// bytes k4 writes. It knows the cursor, clearing, kitty's transmit, place
// and delete commands (placements by number and depth), and sixel images;
// it keeps the terminal's pixels, and notes what a real terminal would do
// badly (an image reaching the last row, a sixel that covers part of a
// cell).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "console/screen.h"
#include "platforms/terminal/scaled_picture.h"
#include "test_picture.h"

namespace k4::testing {

// 0xRRGGBB; kUntouched where nothing has been drawn since the start.
inline constexpr std::uint32_t kUntouched = 0xFF000000;

// The terminal's pixels, 0xRRGGBB: a picture as test_picture.h reads PNG
// files, named apart from the machine's k4::Pixels of colour numbers.
using TerminalPixels = Picture;

inline std::string base64_decoded(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    acc = acc << 6 | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char(acc >> bits & 0xFF);
    }
  }
  return out;
}

// The keys of a kitty command ("a=T,i=5") as a map.
inline std::map<std::string, std::string> kitty_keys(std::string_view text) {
  std::map<std::string, std::string> keys;
  while (!text.empty()) {
    const std::size_t comma = std::min(text.find(','), text.size());
    const std::string_view pair = text.substr(0, comma);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos) keys[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
    text.remove_prefix(std::min(comma + 1, text.size()));
  }
  return keys;
}

struct SixelImage {
  int width = 0, height = 0;  // raster attributes
  int drawn_height = 0;       // rows that sixels reach (bands of six)
  std::vector<std::int64_t> rgb;  // -1: not drawn
};

// A sixel body (what stands between "q" and the string terminator).
inline SixelImage sixel_decoded(std::string_view s) {
  SixelImage img;
  std::map<int, std::uint32_t> registers;
  int colour = 0, x = 0, band = 0;
  std::size_t i = 0;
  auto number = [&]() {
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
    return n;
  };
  auto numbers = [&]() {
    std::vector<int> v{number()};
    while (i < s.size() && s[i] == ';') {
      ++i;
      v.push_back(number());
    }
    return v;
  };
  auto put = [&](int bits, int count) {
    for (int n = 0; n < count; ++n, ++x)
      for (int j = 0; j < 6; ++j) {
        if (!(bits >> j & 1)) continue;
        const int y = band * 6 + j;
        if (x >= img.width || y >= img.height) continue;
        img.rgb[std::size_t(y) * img.width + x] = registers[colour];
        img.drawn_height = std::max(img.drawn_height, band * 6 + 6);
      }
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      ++i;
      const auto v = numbers();
      if (v.size() >= 4) {
        img.width = v[2];
        img.height = v[3];
        img.rgb.assign(std::size_t(img.width) * img.height, -1);
      }
    } else if (c == '#') {
      ++i;
      const auto v = numbers();
      colour = v[0];
      if (v.size() >= 5 && v[1] == 2) {
        auto eight = [](int percent) { return std::uint32_t((percent * 255 + 50) / 100); };
        registers[colour] = eight(v[2]) << 16 | eight(v[3]) << 8 | eight(v[4]);
      }
    } else if (c == '!') {
      ++i;
      const int count = number();
      if (i < s.size()) put(s[i++] - '?', count);
    } else if (c == '$') {
      ++i;
      x = 0;
    } else if (c == '-') {
      ++i;
      x = 0;
      ++band;
    } else if (c >= '?' && c <= '~') {
      put(c - '?', 1);
      ++i;
    } else {
      ++i;
    }
  }
  return img;
}

// The terminal: rows x columns cells of cell_w x cell_h pixels.
class ImageTerminal {
 public:
  ImageTerminal(int rows, int columns, int cell_w, int cell_h)
      : rows_(rows), columns_(columns), cw_(cell_w), ch_(cell_h) {
    screen_.width = columns * cell_w;
    screen_.height = rows * cell_h;
    screen_.rgb.assign(std::size_t(screen_.width) * screen_.height, kUntouched);
    region_bottom_ = rows - 1;
  }

  void feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      if (bytes[i] == '\a') {
        ++bells;
        ++i;
        continue;
      }
      if (bytes[i] != 0x1B || i + 1 >= bytes.size()) {
        ++i;
        continue;
      }
      const char kind = bytes[i + 1];
      if (kind == '[') {
        std::size_t j = i + 2;
        while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E)) ++j;
        csi(bytes.substr(i + 2, j - i - 2), j < bytes.size() ? bytes[j] : 0);
        i = j + 1;
      } else if (kind == '_' || kind == 'P') {
        const std::size_t end = bytes.find("\x1b\\", i + 2);
        const std::string_view body = bytes.substr(i + 2, end - i - 2);
        if (kind == '_') kitty(body);
        else sixel(body);
        i = end == std::string_view::npos ? bytes.size() : end + 2;
      } else {
        i += 2;
      }
    }
  }

  // What is seen: the cells' backgrounds with the placed kitty images over
  // them, the deeper (lower z) first.
  TerminalPixels shown() const {
    TerminalPixels out = screen_;
    for (const auto& [z, id, number] : placements_by_depth()) {
      const Image& image = images_.at(id);
      const Placement& at = image.placements.at(number);
      for (int y = 0; y < at.height; ++y)
        for (int x = 0; x < at.width; ++x) {
          const int sx = at.x + x, sy = at.y + y;
          if (sx < out.width && sy < out.height)
            out.rgb[std::size_t(sy) * out.width + sx] = image.pixels.at(at.source_x + x, at.source_y + y);
        }
    }
    return out;
  }

  // Two kitty placements at the same depth that overlap, which a terminal
  // may draw in either order: what they are, or "".
  std::string overlapping_placements() const {
    const auto all = placements_by_depth();
    for (std::size_t i = 0; i < all.size(); ++i)
      for (std::size_t j = i + 1; j < all.size() && std::get<0>(all[j]) == std::get<0>(all[i]); ++j) {
        const Image &a = images_.at(std::get<1>(all[i])), &b = images_.at(std::get<1>(all[j]));
        const Placement &pa = a.placements.at(std::get<2>(all[i])), &pb = b.placements.at(std::get<2>(all[j]));
        if (pa.x < pb.x + pb.width && pb.x < pa.x + pa.width && pa.y < pb.y + pb.height && pb.y < pa.y + pa.height)
          return "images " + std::get<1>(all[i]) + " and " + std::get<1>(all[j]) + " overlap at depth " +
                 std::to_string(std::get<0>(all[i]));
      }
    return "";
  }

  int bells = 0;
  int scrolls = 0;  // scrolling regions scrolled
  // Kitty images the terminal keeps, and how often one was transmitted.
  std::size_t kitty_images() const { return images_.size(); }
  std::size_t kitty_placements() const { return placements_by_depth().size(); }
  int kitty_transmissions = 0;
  std::vector<std::string> faults;  // what a real terminal would show wrongly

 private:
  void fault(const std::string& what) {
    if (std::find(faults.begin(), faults.end(), what) == faults.end()) faults.push_back(what);
  }
  void csi(std::string_view params, char final) {
    if (final == 'H') {
      int r = 1, c = 1;
      std::sscanf(std::string(params).c_str(), "%d;%d", &r, &c);
      row_ = r - 1;
      col_ = c - 1;
    } else if (final == 'm') {
      if (params == "0;48;5;16") bg_ = 0;
      else if (params.empty() || params == "0") bg_ = kUntouched;
    } else if (final == 'r') {  // a scrolling region, or none; the cursor goes home
      int top = 1, bottom = rows_;
      if (!params.empty()) std::sscanf(std::string(params).c_str(), "%d;%d", &top, &bottom);
      region_top_ = top - 1;
      region_bottom_ = bottom - 1;
      row_ = col_ = 0;
    } else if (final == 'S') {  // the region scrolls up, its pixels (sixels too) with it
      int lines = 1;
      if (!params.empty()) std::sscanf(std::string(params).c_str(), "%d", &lines);
      ++scrolls;
      const int top = region_top_ * ch_, bottom = (region_bottom_ + 1) * ch_, by = lines * ch_;
      for (int y = top; y < bottom; ++y)
        for (int x = 0; x < screen_.width; ++x)
          screen_.rgb[std::size_t(y) * screen_.width + x] =
              y + by < bottom ? screen_.rgb[std::size_t(y + by) * screen_.width + x] : bg_;
      // Kitty placements in the region go with it; those that leave it go.
      for (auto& [id, image] : images_)
        for (auto it = image.placements.begin(); it != image.placements.end();) {
          Placement& at = it->second;
          const bool inside = at.y + at.height > top && at.y < bottom;
          if (inside && (at.y < top || at.y + at.height > bottom))
            fault("a kitty image cut by a scrolling region");
          if (inside) at.y -= by;
          it = inside && at.y < top ? image.placements.erase(it) : std::next(it);
        }
    } else if (final == 'J' && params == "2") {
      std::fill(screen_.rgb.begin(), screen_.rgb.end(), bg_);
      for (auto& [id, image] : images_) image.placements.clear();  // clearing takes the placements away
    }
  }

  void kitty(std::string_view body) {
    if (body.empty() || body[0] != 'G') return;
    body.remove_prefix(1);
    const std::size_t semi = body.find(';');
    auto keys = kitty_keys(body.substr(0, semi));
    const std::string_view data = semi == std::string_view::npos ? "" : body.substr(semi + 1);
    if (chunking_) {
      payload_ += data;
      if (keys["m"] == "1") return;
      chunking_ = false;
      keys = first_keys_;
    } else if (keys["m"] == "1") {
      chunking_ = true;
      first_keys_ = keys;
      payload_ = std::string(data);
      return;
    } else {
      payload_ = std::string(data);
    }
    if (keys["q"] != "2") fault("a kitty command that asks for an answer");
    const std::string action = keys.count("a") ? keys["a"] : "t";
    const std::string id = keys["i"];
    if (id.empty() && !(action == "d" && keys["d"] == "z")) fault("a kitty command without an image id");
    if (action == "d") {
      const std::string what = keys["d"];
      if (what == "I") {
        images_.erase(id);
      } else if (what == "i" && keys.count("p") && images_.count(id)) {
        images_[id].placements.erase(keys["p"]);
      } else if (what == "z") {
        for (auto& [name, image] : images_)
          std::erase_if(image.placements, [&](const auto& p) { return std::to_string(p.second.z) == keys["z"]; });
      } else {
        fault("a delete other than of an image and its data, a placement, or a depth");
      }
      return;
    }
    if (action == "f") {  // data written into an image's first frame, at (x, y)
      if (keys["f"] != "100") fault("an image that is not a PNG");
      if (keys["r"] != "1") fault("a frame other than the image itself");
      if (!images_.count(id)) {
        fault("a frame of an image never sent");
        return;
      }
      TerminalPixels& pixels = images_[id].pixels;
      const TerminalPixels part = read_png_bytes(base64_decoded(payload_));
      const int x0 = keys.count("x") ? std::stoi(keys["x"]) : 0, y0 = keys.count("y") ? std::stoi(keys["y"]) : 0;
      if (x0 + part.width > pixels.width || y0 + part.height > pixels.height) fault("a frame's data past the image");
      for (int y = 0; y < part.height && y0 + y < pixels.height; ++y)
        for (int x = 0; x < part.width && x0 + x < pixels.width; ++x)
          pixels.rgb[std::size_t(y0 + y) * pixels.width + x0 + x] = part.at(x, y);
      ++kitty_transmissions;
      return;
    }
    if (action == "T" || action == "t") {
      if (keys["f"] != "100") fault("an image that is not a PNG");
      Image& image = images_[id];  // the same id: the image replaced, its placements taken away
      image.pixels = read_png_bytes(base64_decoded(payload_));
      image.placements.clear();
      ++kitty_transmissions;
      if (action == "t") return;
    } else if (action != "p") {
      fault("a kitty command other than transmit, place or delete");
      return;
    }
    if (!images_.count(id)) {
      fault("a placement of an image never sent");
      return;
    }
    if (keys["C"] != "1") fault("a placement that moves the cursor");
    const int dx = keys.count("X") ? std::stoi(keys["X"]) : 0, dy = keys.count("Y") ? std::stoi(keys["Y"]) : 0;
    if (dx >= cw_ || dy >= ch_) fault("an offset of a cell or more");
    if (!keys.count("p")) fault("a placement without a number, which stacks a new one each time");
    // The part of the image shown: x, y, w, h (0: to the image's edge).
    const TerminalPixels& pixels = images_[id].pixels;
    auto key = [&](const char* name) { return keys.count(name) ? std::stoi(keys[name]) : 0; };
    Placement at{col_ * cw_ + dx, row_ * ch_ + dy, key("z"), key("x"), key("y"), key("w"), key("h")};
    if (at.width == 0) at.width = pixels.width - at.source_x;
    if (at.height == 0) at.height = pixels.height - at.source_y;
    if (at.source_x < 0 || at.source_y < 0 || at.width <= 0 || at.height <= 0 ||
        at.source_x + at.width > pixels.width || at.source_y + at.height > pixels.height) {
      fault("a placement of a part past the image");
      return;
    }
    images_[id].placements[keys["p"]] = at;
  }

  // (depth, image, placement) of every placement, the deepest first.
  std::vector<std::tuple<int, std::string, std::string>> placements_by_depth() const {
    std::vector<std::tuple<int, std::string, std::string>> all;
    for (const auto& [id, image] : images_)
      for (const auto& [number, at] : image.placements) all.emplace_back(at.z, id, number);
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    return all;
  }

  void sixel(std::string_view body) {
    const std::size_t q = body.find('q');
    if (q == std::string_view::npos) return;
    const SixelImage img = sixel_decoded(body.substr(q + 1));
    const int x0 = col_ * cw_, y0 = row_ * ch_;
    if (img.width % cw_ || img.height % ch_) fault("a sixel that covers part of a cell");
    if (y0 + img.height > (rows_ - 1) * ch_) fault("a sixel that reaches the last row");
    if (x0 + img.width > screen_.width) fault("a sixel past the right edge");
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const std::int64_t v = img.rgb[std::size_t(y) * img.width + x];
        // Left out, mlterm shows its own background there (white in a
        // light theme), not the black cell k4 painted.
        if (v < 0) {
          fault("a sixel pixel left undrawn");
          continue;
        }
        if (x0 + x < screen_.width && y0 + y < screen_.height)
          screen_.rgb[std::size_t(y0 + y) * screen_.width + x0 + x] = std::uint32_t(v);
      }
  }

  int rows_, columns_, cw_, ch_;
  int row_ = 0, col_ = 0;
  int region_top_ = 0, region_bottom_ = 0;  // the scrolling region's rows
  std::uint32_t bg_ = kUntouched;
  TerminalPixels screen_;
  struct Placement {
    int x = 0, y = 0, z = 0;
    int source_x = 0, source_y = 0, width = 0, height = 0;  // the part of the image shown
  };
  struct Image {
    TerminalPixels pixels;
    std::map<std::string, Placement> placements;
  };
  std::map<std::string, Image> images_;
  bool chunking_ = false;
  std::map<std::string, std::string> first_keys_;
  std::string payload_;
};

// `shown` holds the 320x200 `picture` at (x0, y0) enlarged by `scale`, each
// channel within `tolerance`; the first difference otherwise.
inline std::string picture_difference(const TerminalPixels& shown, int x0, int y0, int scale, const k4::Pixels& picture,
                                      int tolerance) {
  if (x0 < 0 || y0 < 0 || x0 + 320 * scale > shown.width || y0 + 200 * scale > shown.height)
    return "the picture does not fit";
  for (int y = 0; y < 200 * scale; ++y)
    for (int x = 0; x < 320 * scale; ++x) {
      const std::uint32_t got = shown.at(x0 + x, y0 + y);
      const std::uint32_t want = kPalette[picture[std::size_t(y / scale) * 320 + x / scale] & 15];
      for (int shift : {16, 8, 0}) {
        const int a = int(got >> shift & 0xFF), b = int(want >> shift & 0xFF);
        if (got == kUntouched || a - b > tolerance || b - a > tolerance) {
          char text[160];
          std::snprintf(text, sizeof text, "pixel (%d,%d) of the terminal is %06x, picture (%d,%d) is %06x",
                        x0 + x, y0 + y, got, x / scale, y / scale, want);
          return text;
        }
      }
    }
  return "";
}

}  // namespace k4::testing
