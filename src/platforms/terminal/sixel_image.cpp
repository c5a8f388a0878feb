#include "platforms/terminal/sixel_image.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

namespace k4 {

namespace {

constexpr int kBand = 6;  // pixel rows in one sixel
static_assert(kMarginColour == 0, "margins are read as colour 0");

// Appends a number in decimal.
void append_number(std::string& out, int n) {
  char digits[12];
  int i = 0;
  do digits[i++] = static_cast<char>('0' + n % 10);
  while ((n /= 10) > 0);
  while (i > 0) out += digits[--i];
}

// Appends `count` sixels of value `bits` (0-63), a repeat when it is shorter.
void append_sixels(std::string& out, int count, int bits) {
  const char c = static_cast<char>('?' + bits);
  if (count >= 4) {
    out += '!';
    append_number(out, count);
    out += c;
  } else {
    out.append(static_cast<std::size_t>(count), c);
  }
}

// Side by side columns of a band that hold the same colours, row by row.
struct Segment {
  int length = 0;
  std::uint32_t colours = 0;            // row j's colour in bits 4j-4j+3
  std::array<std::uint8_t, 16> bits{};  // per colour: the rows that hold it
  std::uint8_t earlier = 0;             // rows drawn by the colours so far
};

// One colour's line of a band. Colours are drawn in turn, each over the
// ones before, so a sixel may also set rows that a later colour takes
// anyway: each run of equal sixels is made as long as that allows (its
// bits at least the colour's own rows, at most the rows no earlier colour
// holds). Nothing after the last sixel that draws. Adds the colour's rows
// to each segment's `earlier`.
void append_line(std::string& out, std::vector<Segment>& segments, int colour, int rows_mask) {
  int run_low = 0, run_high = 63, run_count = 0;
  int skipped = 0;  // columns of nothing before the run
  auto flush = [&] {
    if (run_low == 0) {
      skipped += run_count;
      return;
    }
    if (skipped) append_sixels(out, skipped, 0);
    skipped = 0;
    append_sixels(out, run_count, run_low);
  };
  for (Segment& seg : segments) {
    const int must = seg.bits[colour];
    const int may = rows_mask & ~seg.earlier;
    seg.earlier = static_cast<std::uint8_t>(seg.earlier | must);
    const int low = run_low | must, high = run_high & may;
    if (run_count && (low & high) == low) {
      run_low = low;
      run_high = high;
      run_count += seg.length;
      continue;
    }
    if (run_count) flush();
    run_low = must;
    run_high = may;
    run_count = seg.length;
  }
  if (run_count && run_low) flush();
}

// The band drawn in layers, each a line that changes colour where it
// must: layer j draws in every segment that segment's j-th colour (the
// colours by the rows they hold, most first), over the rows no earlier
// layer took, which the later layers draw over again. A band in which
// each column is one colour is then a single line.
void append_layers(std::string& out, const std::vector<Segment>& segments, int rows_mask) {
  struct Layered {
    std::array<std::uint8_t, 6> colour{};
    std::array<std::uint8_t, 6> bits{};
    int count = 0;
  };
  std::vector<Layered> layered(segments.size());
  int layers = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& seg = segments[i];
    Layered& l = layered[i];
    std::array<int, 16> colours{};
    int n = 0;
    for (int c = 0; c < 16; ++c)
      if (seg.bits[c]) colours[n++] = c;
    std::stable_sort(colours.begin(), colours.begin() + n,
                     [&](int a, int b) { return std::popcount(seg.bits[a]) > std::popcount(seg.bits[b]); });
    int taken = 0;
    for (int j = 0; j < n; ++j) {
      l.colour[j] = static_cast<std::uint8_t>(colours[j]);
      l.bits[j] = static_cast<std::uint8_t>(rows_mask & ~taken);
      taken |= seg.bits[colours[j]];
    }
    l.count = n;
    layers = std::max(layers, n);
  }
  int colour = -1;
  for (int j = 0; j < layers; ++j) {
    if (j) out += '$';
    int run_bits = 0, run_colour = -1, run_count = 0, skipped = 0;
    auto flush = [&] {
      if (run_count == 0) return;
      if (run_bits == 0) {
        skipped += run_count;
        return;
      }
      if (skipped) append_sixels(out, skipped, 0);
      skipped = 0;
      if (run_colour != colour) {
        out += '#';
        append_number(out, run_colour);
        colour = run_colour;
      }
      append_sixels(out, run_count, run_bits);
    };
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Layered& l = layered[i];
      const int bits = j < l.count ? l.bits[j] : 0;
      const int c = j < l.count ? l.colour[j] : -1;
      if (run_count && bits == run_bits && (bits == 0 || c == run_colour)) {
        run_count += segments[i].length;
        continue;
      }
      flush();
      run_bits = bits;
      run_colour = c;
      run_count = segments[i].length;
    }
    if (run_bits) flush();
  }
}

}  // namespace

int sixel_percent(int channel) { return (channel * 100 + 127) / 255; }

std::string sixel_image(const ScaledPicture& picture, Rect area) {
  const Pixels& pixels = *picture.picture;
  const auto xs = axis_runs(area.x, area.width, picture.left, picture.scale, kPixelWidth);
  std::vector<int> row_source;
  row_source.reserve(static_cast<std::size_t>(area.height));
  for (const Run& y : axis_runs(area.y, area.height, picture.top, picture.scale, kPixelHeight))
    row_source.insert(row_source.end(), static_cast<std::size_t>(y.length), y.source);

  std::array<bool, 16> used{};
  int last_source = -2;
  for (int source : row_source) {
    if (source == last_source) continue;
    last_source = source;
    for (const Run& x : xs) used[colour_at(pixels, x.source, source)] = true;
  }

  std::string out = "\x1bP0;1;0q\"1;1;";
  append_number(out, area.width);
  out += ';';
  append_number(out, area.height);
  for (int c = 0; c < 16; ++c) {
    if (!used[c]) continue;
    const std::uint32_t rgb = kPalette[c];
    out += '#';
    append_number(out, c);
    out += ";2;";
    append_number(out, sixel_percent(rgb >> 16 & 0xFF));
    out += ';';
    append_number(out, sixel_percent(rgb >> 8 & 0xFF));
    out += ';';
    append_number(out, sixel_percent(rgb & 0xFF));
  }

  std::vector<Segment> segments;
  segments.reserve(xs.size());
  std::string best, candidate;
  int current = -1;         // the colour chosen last, or -1: none yet
  std::string current_tag;  // how it was chosen ("#7")
  for (int top = 0; top < area.height; top += kBand) {
    const int rows = std::min(kBand, area.height - top);
    segments.clear();
    std::array<const std::uint8_t*, kBand> line{};  // each row's picture row, or null
    for (int j = 0; j < rows; ++j) {
      const int source = row_source[static_cast<std::size_t>(top + j)];
      line[j] = source < 0 ? nullptr : pixels.data() + static_cast<std::size_t>(source) * kPixelWidth;
    }
    for (const Run& x : xs) {
      std::uint32_t colours = 0;
      if (x.source >= 0)
        for (int j = 0; j < rows; ++j)
          if (line[j]) colours |= std::uint32_t{line[j][x.source] & 0x0Fu} << (4 * j);
      if (!segments.empty() && segments.back().colours == colours) {
        segments.back().length += x.length;
        continue;
      }
      Segment& seg = segments.emplace_back();
      seg.length = x.length;
      seg.colours = colours;
    }
    std::array<long, 16> weight{};
    for (Segment& seg : segments)
      for (int j = 0; j < rows; ++j) {
        const unsigned c = seg.colours >> (4 * j) & 0x0F;
        seg.bits[c] = static_cast<std::uint8_t>(seg.bits[c] | 1 << j);
        weight[c] += seg.length;
      }
    // The most common colour fills the band; the others follow, the more
    // common first, each over those before it.
    std::array<int, 16> order{};
    for (int c = 0; c < 16; ++c) order[c] = c;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return weight[a] > weight[b]; });
    if (top) out += '-';
    const int rows_mask = (1 << rows) - 1;
    // One colour filled in and the others a line each, over it.
    const auto filled = [&](std::string& s, const std::array<int, 16>& colours) {
      s += '#';
      append_number(s, colours[0]);
      append_sixels(s, area.width, rows_mask);
      for (Segment& seg : segments) seg.earlier = seg.bits[colours[0]];
      for (int i = 1; i < 16 && weight[colours[i]]; ++i) {
        s += "$#";
        append_number(s, colours[i]);
        append_line(s, segments, colours[i], rows_mask);
      }
    };
    // The shortest way kept: the commonest colour filled in, or the band
    // in layers, or, when the colour the last band ended with is the
    // second commonest, that one filled in (a band that starts with the
    // colour already chosen need not choose it).
    const auto cost = [&](const std::string& s) {
      const std::size_t n = current_tag.size();
      const bool chosen = n && s.compare(0, n, current_tag) == 0 && (s.size() == n || s[n] < '0' || s[n] > '9');
      return s.size() - (chosen ? n : 0);
    };
    best.clear();
    filled(best, order);
    candidate.clear();
    append_layers(candidate, segments, rows_mask);
    if (cost(candidate) < cost(best)) best.swap(candidate);
    if (weight[order[1]] && current == order[1]) {
      std::array<int, 16> swapped = order;
      std::swap(swapped[0], swapped[1]);
      candidate.clear();
      filled(candidate, swapped);
      if (cost(candidate) < cost(best)) best.swap(candidate);
    }
    const std::size_t skip = best.size() - cost(best);
    out.append(best, skip, std::string::npos);
    // The colour the band ends with: its last choice.
    const std::size_t last = best.rfind('#');
    if (last != std::string::npos) {
      current = 0;
      for (std::size_t i = last + 1; i < best.size() && best[i] >= '0' && best[i] <= '9'; ++i)
        current = current * 10 + (best[i] - '0');
      current_tag = '#' + std::to_string(current);
    }
  }
  out += "\x1b\\";
  return out;
}

}  // namespace k4
