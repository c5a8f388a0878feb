#include "platforms/driver/gif_recorder.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <new>

namespace k4 {

namespace {

// The longest delay one frame can carry (16 bits of centiseconds).
constexpr int kMostDelay = 65535;

// The smallest rectangle that holds every pixel in which a and b differ;
// false when they are equal.
bool changed_area(const Pixels& a, const Pixels& b, Area& area) {
  int x0 = kPixelWidth, y0 = kPixelHeight, x1 = -1, y1 = -1;
  for (int y = 0; y < kPixelHeight; ++y) {
    const std::uint8_t* ra = &a[static_cast<std::size_t>(y) * kPixelWidth];
    const std::uint8_t* rb = &b[static_cast<std::size_t>(y) * kPixelWidth];
    if (std::equal(ra, ra + kPixelWidth, rb)) continue;
    if (y0 == kPixelHeight) y0 = y;
    y1 = y;
    for (int x = 0; x < x0; ++x)
      if (ra[x] != rb[x]) x0 = x;
    for (int x = kPixelWidth - 1; x > x1; --x)
      if (ra[x] != rb[x]) x1 = x;
  }
  if (y1 < 0) return false;
  area = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  return true;
}

// The index that marks a pixel the frame leaves as it was: a colour none
// of the area's changed pixels has, or -1 when they have all sixteen.
int unused_colour(const Pixels& shown, const Pixels& next, const Area& area) {
  unsigned used = 0;
  for (int y = area.top; y < area.top + area.height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * kPixelWidth;
    for (std::size_t x = row + static_cast<std::size_t>(area.left); x < row + static_cast<std::size_t>(area.left + area.width); ++x)
      if (shown[x] != next[x]) used |= 1u << (next[x] & 15);
  }
  for (int colour = 0; colour < 16; ++colour)
    if (!(used & 1u << colour)) return colour;
  return -1;
}

std::string mebibytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Whole minutes are named as minutes, anything else as seconds: 120 s is "2 minutes", 90 s "90
// seconds".
std::string duration_text(Clock::duration d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  const bool minutes = seconds % 60 == 0 && seconds > 0;
  const auto n = minutes ? seconds / 60 : seconds;
  return std::to_string(n) + (minutes ? " minute" : " second") + (n == 1 ? "" : "s");
}

}  // namespace

GifRecorder::GifRecorder(GifLimits limits) : limits_(limits) {}

GifRecorder::~GifRecorder() {
  // Only a recording dropped without finish() is still open here. Closing can call write_out(),
  // which works because out_ outlives the destructor's body.
  if (gif_) EGifCloseFile(gif_, nullptr);
}

int GifRecorder::write_out(GifFileType* gif, const std::uint8_t* bytes, int length) {
  auto* self = static_cast<GifRecorder*>(gif->UserData);
#if defined(__cpp_exceptions)
  // An exception must not unwind through giflib's C frames, so it becomes a short count.
  try {
    self->out_.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return 0;  // giflib reports a write error
  }
#else
  self->out_.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
#endif
  return length;
}

void GifRecorder::fail(int error_code) {
  const char* why = GifErrorString(error_code);
  error_ = why ? why : "the GIF encoder failed";
  ended_ = true;
}

std::int64_t GifRecorder::centiseconds(Clock::time_point at) const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at - start_).count();
  // Adding half a unit rounds to nearest: 25 ms is 3, 50 ms is 5. Times before the start count as
  // 0.
  return (std::max<std::int64_t>(ns, 0) + 5'000'000) / 10'000'000;
}

// The header: the screen, the palette, and the loop that plays it for ever.
bool GifRecorder::open() {
  int error = 0;
  gif_ = EGifOpen(this, write_out, &error);
  if (!gif_) {
    fail(error);
    return false;
  }
  // Extensions need GIF89, and the version is written with the screen descriptor, so it is chosen
  // first.
  EGifSetGifVersion(gif_, true);
  std::array<GifColorType, 16> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i)
    colours[i] = {static_cast<GifByteType>(kPalette[i] >> 16), static_cast<GifByteType>(kPalette[i] >> 8),
                  static_cast<GifByteType>(kPalette[i])};
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  static const GifByteType kApplication[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType kLoopForEver[] = {1, 0, 0};
  const bool ok = map && EGifPutScreenDesc(gif_, kPixelWidth, kPixelHeight, 8, 0, map) == GIF_OK &&
                  EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
                  EGifPutExtensionBlock(gif_, sizeof kApplication, kApplication) == GIF_OK &&
                  EGifPutExtensionBlock(gif_, sizeof kLoopForEver, kLoopForEver) == GIF_OK &&
                  EGifPutExtensionTrailer(gif_) == GIF_OK;
  GifFreeMapObject(map);
  // Without a map no encoder call was made, so gif_->Error would not tell the reason.
  if (!ok) fail(map ? gif_->Error : E_GIF_ERR_NOT_ENOUGH_MEM);
  return ok;
}

// One frame: `next`'s pixels in `area` drawn over `shown`, for `delay`.
// A pixel left as it was is `clear` (transparent, -1: none), unless it
// carries on a run of the colour before it: LZW codes long runs in few
// codes, and the rest of the screen costs next to nothing.
bool GifRecorder::put_image(const Area& area, const Pixels& shown, const Pixels& next, int clear, int delay) {
  GraphicsControlBlock control{DISPOSE_DO_NOT, false, delay, clear < 0 ? NO_TRANSPARENT_COLOR : clear};
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) != GIF_OK ||
      EGifPutImageDesc(gif_, area.left, area.top, area.width, area.height, false, nullptr) != GIF_OK) {
    fail(gif_->Error);
    return false;
  }
  std::array<GifPixelType, kPixelWidth> line;
  int before = -1;  // the index written last, across rows as LZW sees them
  for (int y = area.top; y < area.top + area.height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * kPixelWidth + static_cast<std::size_t>(area.left);
    for (int x = 0; x < area.width; ++x) {
      const std::uint8_t was = shown[row + static_cast<std::size_t>(x)];
      const std::uint8_t is = next[row + static_cast<std::size_t>(x)];
      const bool keep = clear >= 0 && was == is && before != is;
      line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(keep ? clear : is);
      before = line[static_cast<std::size_t>(x)];
    }
    if (EGifPutLine(gif_, line.data(), area.width) != GIF_OK) {
      fail(gif_->Error);
      return false;
    }
  }
  ++frames_;
  return true;
}

// Writes the pending picture, shown until `until` (centiseconds). Past the
// size bound it is taken back whole and the recording ends.
void GifRecorder::flush_pending(std::int64_t until) {
  const std::size_t size_before = out_.size();
  const int frames_before = frames_;
  std::int64_t delay = std::max<std::int64_t>(until - pending_from_, kMinDelay);
  Area area{0, 0, kPixelWidth, kPixelHeight};
  int clear = -1;
  if (frames_ > 0) {
    if (changed_area(shown_, pending_, area))
      clear = unused_colour(shown_, pending_, area);
    else
      area = {0, 0, 1, 1};  // the picture came back within kMinDelay: a pixel as it is
  }
  for (bool first = true; delay > 0; first = false) {
    const int part = static_cast<int>(std::min<std::int64_t>(delay, kMostDelay));
    delay -= part;
    if (!first) area = {0, 0, 1, 1}, clear = -1;  // the same picture, held longer
    if (!put_image(area, first ? shown_ : pending_, pending_, clear, part)) return;
  }
  if (out_.size() + 1 > limits_.most_bytes && frames_before > 0) {
    out_.resize(size_before);
    frames_ = frames_before;
    stopped_ = "it reached " + mebibytes(limits_.most_bytes) + ", the most a recording may hold, and ends there";
    ended_ = true;
    return;
  }
  shown_ = pending_;
  pending_from_ = until;
}

void GifRecorder::end_at_longest() {
  flush_pending(centiseconds(start_ + limits_.longest));
  // A size bound met during the flush has already given its reason, which stays.
  if (stopped_.empty())
    stopped_ = "it reached " + duration_text(limits_.longest) + ", the longest a recording may be, and ends there";
  ended_ = true;
}

void GifRecorder::presented(const Pixels& frame, Clock::time_point at) {
  if (ended_) return;
  if (!started_) {
    started_ = true;
    start_ = at;
    pending_ = frame;
    pending_from_ = 0;
    open();
    return;
  }
  // This comes before the comparison, so a repeated picture also ends the recording at the limit.
  if (at - start_ >= limits_.longest) return end_at_longest();
  if (frame == pending_) return;
  const std::int64_t now = centiseconds(at);
  // A picture replaced too soon is overwritten without moving pending_from_, so its successor
  // inherits its time: one at 100 ms replaced at 105 ms leaves the new one counting from 10.
  if (now - pending_from_ >= kMinDelay) flush_pending(now);
  if (!ended_) pending_ = frame;
}

std::string GifRecorder::finish(Clock::time_point at, std::string& error) {
  if (!started_) {
    error = "no frame was shown";
    return {};
  }
  if (!ended_ && at - start_ > limits_.longest) end_at_longest();
  if (!ended_) {
    flush_pending(std::max(centiseconds(at), pending_from_ + kLastHold));
    ended_ = true;
  }
  if (gif_) {
    int code = 0;
    const bool closed = EGifCloseFile(gif_, &code) == GIF_OK;
    gif_ = nullptr;
    if (!closed && error_.empty()) fail(code);
  }
  if (!error_.empty()) {
    error = error_;
    return {};
  }
  return std::move(out_);
}

}  // namespace k4
