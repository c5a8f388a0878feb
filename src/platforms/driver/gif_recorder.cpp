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
bool changed_area(const Pixels& a, const Pixels& b, int& left, int& top, int& width, int& height) {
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
  left = x0, top = y0, width = x1 - x0 + 1, height = y1 - y0 + 1;
  return true;
}

std::string mebibytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

std::string duration_text(Clock::duration d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  const bool minutes = seconds % 60 == 0 && seconds > 0;
  const auto n = minutes ? seconds / 60 : seconds;
  return std::to_string(n) + (minutes ? " minute" : " second") + (n == 1 ? "" : "s");
}

}  // namespace

GifRecorder::GifRecorder(GifLimits limits) : limits_(limits) {}

GifRecorder::~GifRecorder() {
  if (gif_) EGifCloseFile(gif_, nullptr);
}

int GifRecorder::write_out(GifFileType* gif, const std::uint8_t* bytes, int length) {
  auto* self = static_cast<GifRecorder*>(gif->UserData);
#if defined(__cpp_exceptions)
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
  if (!ok) fail(map ? gif_->Error : E_GIF_ERR_NOT_ENOUGH_MEM);
  return ok;
}

// One frame: `picture`'s rectangle drawn over what is shown, for `delay`.
bool GifRecorder::put_image(int left, int top, int width, int height, const Pixels& picture, int delay) {
  GraphicsControlBlock control{DISPOSE_DO_NOT, false, delay, NO_TRANSPARENT_COLOR};
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) != GIF_OK ||
      EGifPutImageDesc(gif_, left, top, width, height, false, nullptr) != GIF_OK) {
    fail(gif_->Error);
    return false;
  }
  // giflib masks the line it is given in place: it gets a copy.
  std::array<GifPixelType, kPixelWidth> line;
  for (int y = top; y < top + height; ++y) {
    const std::uint8_t* row = &picture[static_cast<std::size_t>(y) * kPixelWidth + static_cast<std::size_t>(left)];
    std::copy(row, row + width, line.begin());
    if (EGifPutLine(gif_, line.data(), width) != GIF_OK) {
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
  int left = 0, top = 0, width = kPixelWidth, height = kPixelHeight;
  if (frames_ > 0 && !changed_area(shown_, pending_, left, top, width, height))
    width = height = 1;  // the picture came back within kMinDelay: a pixel as it is
  for (bool first = true; delay > 0; first = false) {
    const int part = static_cast<int>(std::min<std::int64_t>(delay, kMostDelay));
    delay -= part;
    if (!first) left = top = 0, width = height = 1;  // the same picture, held longer
    if (!put_image(left, top, width, height, pending_, part)) return;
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
  if (at - start_ >= limits_.longest) return end_at_longest();
  if (frame == pending_) return;
  const std::int64_t now = centiseconds(at);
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
