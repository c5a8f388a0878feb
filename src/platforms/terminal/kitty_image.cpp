#include "platforms/terminal/kitty_image.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace k4 {

namespace {

// Base64 characters a command carries at most.
constexpr std::size_t kChunk = 4096;
// Deflate with zlib's full search: a picture's rows repeat at a distance
// (a glyph's rows at the scale, a row of cells under the one above), which
// run-length matching alone never finds; the full search makes a full
// screen two to five times smaller for a few tenths of a millisecond more,
// within a frame. Level 9 would save a little more at over twice the time.
constexpr int kLevel = 6;
constexpr int kStrategy = Z_DEFAULT_STRATEGY;
// A small image (a row of text, a cell) is worth the slowest search: at
// scale 3 a cell is 3 bytes of each packed row, so the same glyph's rows
// repeat at distances a quicker search gives up on.
constexpr std::size_t kSmallImage = 16 * 1024;  // raw bytes
constexpr int kSmallLevel = 9;
constexpr int kSmallStrategy = Z_DEFAULT_STRATEGY;

void append_base64(std::string& out, const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8 | data[i + 2];
    const char quad[4] = {kDigits[v >> 18], kDigits[v >> 12 & 63], kDigits[v >> 6 & 63], kDigits[v & 63]};
    out.append(quad, 4);
  }
  if (i < size) {
    const unsigned v = unsigned(data[i]) << 16 | (i + 1 < size ? unsigned(data[i + 1]) << 8 : 0u);
    out += kDigits[v >> 18];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < size ? kDigits[v >> 6 & 63] : '=';
    out += '=';
  }
}

void put32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(bytes, 4);
}

void put_chunk(std::string& png, const char type[4], const void* data, std::size_t size) {
  put32(png, static_cast<std::uint32_t>(size));
  const std::size_t start = png.size();
  png.append(type, 4);
  png.append(static_cast<const char*>(data), size);
  const auto* typed = reinterpret_cast<const Bytef*>(png.data() + start);
  put32(png, static_cast<std::uint32_t>(crc32(0, typed, static_cast<uInt>(size + 4))));
}

// kRepeat[d][n]: n fields of d bits, each 1.
constexpr int kLongestField = 56;  // bits added to the packer at once
constexpr auto kRepeat = [] {
  std::array<std::array<std::uint64_t, kLongestField + 1>, 5> table{};
  for (int d : {1, 2, 4})
    for (int n = 1; n * d <= kLongestField; ++n) table[d][n] = table[d][n - 1] << d | 1;
  return table;
}();

// Packs one canvas row of `xs` runs reading picture row `source_y`, each
// pixel its palette entry in `depth` bits, a run at a time.
void pack_row(std::uint8_t* out, const Pixels& picture, const std::vector<Run>& xs, int source_y,
              const std::array<std::uint8_t, 16>& entry, int depth) {
  const std::uint8_t* row = source_y < 0 ? nullptr : picture.data() + static_cast<std::size_t>(source_y) * kPixelWidth;
  const int most = kLongestField / depth;
  std::uint64_t acc = 0;
  int bits = 0;  // in acc, fewer than 8 between runs
  for (const Run& run : xs) {
    const std::uint64_t v = entry[row && run.source >= 0 ? row[run.source] & 0x0F : kMarginColour];
    for (int left = run.length; left > 0;) {
      const int n = std::min(left, most);
      acc = acc << (n * depth) | kRepeat[depth][n] * v;
      bits += n * depth;
      while (bits >= 8) {
        bits -= 8;
        *out++ = static_cast<std::uint8_t>(acc >> bits);
      }
      left -= n;
    }
  }
  if (bits) *out = static_cast<std::uint8_t>(acc << (8 - bits));
}

}  // namespace

struct PngWriter::Deflater {
  z_stream z{};
  Deflater() {
    if (deflateInit2(&z, kLevel, Z_DEFLATED, 15, 8, kStrategy) != Z_OK) throw std::runtime_error("deflate");
  }
  ~Deflater() { deflateEnd(&z); }
  bool small = false;  // the parameters set are the small image's
  // The zlib stream of `raw`.
  std::string compress(const std::string& raw) {
    deflateReset(&z);
    if ((raw.size() <= kSmallImage) != small) {
      small = !small;
      deflateParams(&z, small ? kSmallLevel : kLevel, small ? kSmallStrategy : kStrategy);
    }
    std::string out(deflateBound(&z, static_cast<uLong>(raw.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    return out;
  }
};

PngWriter::PngWriter() : deflater_(std::make_unique<Deflater>()) {}
PngWriter::~PngWriter() = default;

std::string PngWriter::write(const ScaledPicture& picture, Rect area) {
  const Pixels& pixels = *picture.picture;
  const std::array<int, 4> x_key = {area.x, area.width, picture.left, picture.scale};
  if (x_key != x_key_) {  // the bands of one picture share their columns
    xs_ = axis_runs(area.x, area.width, picture.left, picture.scale, kPixelWidth);
    x_key_ = x_key;
  }
  const std::vector<Run>& xs = xs_;
  const auto ys = axis_runs(area.y, area.height, picture.top, picture.scale, kPixelHeight);

  // The palette: the colours the rectangle holds, in index order.
  unsigned used = 0;  // a bit per colour
  for (const Run& y : ys)
    for (const Run& x : xs) used |= 1u << colour_at(pixels, x.source, y.source);
  std::array<std::uint8_t, 16> entry{};
  std::string palette;
  int colours = 0;
  for (int c = 0; c < 16; ++c) {
    if (!(used >> c & 1)) continue;
    entry[c] = static_cast<std::uint8_t>(colours++);
    const std::uint32_t rgb = kPalette[c];
    palette += char(rgb >> 16);
    palette += char(rgb >> 8);
    palette += char(rgb);
  }
  const int depth = colours <= 2 ? 1 : colours <= 4 ? 2 : 4;
  const std::size_t row_bytes = (static_cast<std::size_t>(area.width) * depth + 7) / 8;

  // Rows: a row like the one above is "up" filtered, all zeros.
  raw_.assign(static_cast<std::size_t>(area.height) * (row_bytes + 1), '\0');
  std::uint8_t* at = reinterpret_cast<std::uint8_t*>(raw_.data());
  const std::uint8_t* above = nullptr;
  int above_source = -2;
  for (const Run& y : ys) {
    std::uint8_t* row = at + 1;
    // A picture row like the one above needs no packing (blocks, blanks).
    const bool same_source = above && (y.source == above_source ||
                                       (y.source >= 0 && above_source >= 0 &&
                                        std::memcmp(pixels.data() + y.source * kPixelWidth,
                                                    pixels.data() + above_source * kPixelWidth, kPixelWidth) == 0));
    if (!same_source) pack_row(row, pixels, xs, y.source, entry, depth);
    if (same_source || (above && std::memcmp(row, above, row_bytes) == 0)) {
      *at = 2;
      std::memset(row, 0, row_bytes);
    } else {
      above = row;
      above_source = y.source;
    }
    at += row_bytes + 1;
    for (int i = 1; i < y.length; ++i, at += row_bytes + 1) *at = 2;
  }

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::uint8_t header[13] = {};
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(area.width >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(area.height >> (24 - 8 * i));
  }
  header[8] = static_cast<std::uint8_t>(depth);
  header[9] = 3;  // palette colour
  put_chunk(png, "IHDR", header, sizeof header);
  put_chunk(png, "PLTE", palette.data(), palette.size());
  const std::string idat = deflater_->compress(raw_);
  put_chunk(png, "IDAT", idat.data(), idat.size());
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

void append_kitty_command(std::string& out, const std::string& keys, const std::string& data) {
  std::string encoded;
  encoded.reserve((data.size() + 2) / 3 * 4);
  append_base64(encoded, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kChunk, encoded.size() - at);
    const bool more = at + n < encoded.size();
    out += "\x1b_G";
    if (at == 0) out += keys;
    if (at == 0 && more) out += ',';
    if (more) out += "m=1";
    else if (at != 0) out += "m=0";
    out += ';';
    out.append(encoded, at, n);
    out += "\x1b\\";
    at += n;
  } while (at < encoded.size());
}

std::string kitty_show(PngWriter& png, std::uint32_t id, const ScaledPicture& picture, Rect area, int x_offset,
                       int y_offset) {
  std::string keys = "a=T,f=100,i=" + std::to_string(id) + ",p=1,q=2,C=1";
  if (x_offset) keys += ",X=" + std::to_string(x_offset);
  if (y_offset) keys += ",Y=" + std::to_string(y_offset);
  std::string out;
  append_kitty_command(out, keys, png.write(picture, area));
  return out;
}

std::string kitty_transmit(PngWriter& png, std::uint32_t id, const ScaledPicture& picture, Rect area) {
  std::string out;
  append_kitty_command(out, "a=t,f=100,i=" + std::to_string(id) + ",q=2", png.write(picture, area));
  return out;
}

std::string kitty_place(std::uint32_t id, std::uint32_t placement, int z, int x_offset, int y_offset) {
  std::string out = "\x1b_Ga=p,i=" + std::to_string(id) + ",p=" + std::to_string(placement);
  if (z) out += ",z=" + std::to_string(z);
  out += ",q=2,C=1";
  if (x_offset) out += ",X=" + std::to_string(x_offset);
  if (y_offset) out += ",Y=" + std::to_string(y_offset);
  return out + "\x1b\\";
}

std::string kitty_place_rows(std::uint32_t id, std::uint32_t placement, int first, int rows, int x_offset,
                             int y_offset) {
  std::string out = "\x1b_Ga=p,i=" + std::to_string(id) + ",p=" + std::to_string(placement) + ",q=2,C=1";
  if (first) out += ",y=" + std::to_string(first);
  if (rows) out += ",h=" + std::to_string(rows);
  if (x_offset) out += ",X=" + std::to_string(x_offset);
  if (y_offset) out += ",Y=" + std::to_string(y_offset);
  return out + "\x1b\\";
}

std::string kitty_write(PngWriter& png, std::uint32_t id, const ScaledPicture& picture, Rect area, int x, int y) {
  // Frame 1 is the image itself.
  std::string keys = "a=f,f=100,i=" + std::to_string(id) + ",r=1,q=2";
  if (x) keys += ",x=" + std::to_string(x);
  if (y) keys += ",y=" + std::to_string(y);
  std::string out;
  append_kitty_command(out, keys, png.write(picture, area));
  return out;
}

std::string kitty_unplace(std::uint32_t id, std::uint32_t placement) {
  return "\x1b_Ga=d,d=i,i=" + std::to_string(id) + ",p=" + std::to_string(placement) + ",q=2\x1b\\";
}

std::string kitty_unplace_depth(int z) { return "\x1b_Ga=d,d=z,z=" + std::to_string(z) + ",q=2\x1b\\"; }

std::string kitty_remove(std::uint32_t id) { return "\x1b_Ga=d,d=I,i=" + std::to_string(id) + ",q=2\x1b\\"; }

}  // namespace k4
