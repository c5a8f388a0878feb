// A run as an animated GIF: the frames the driver presents, each shown for
// as long as it was on the screen.
//
// The file is 320x200 in the machine's 16 colours (one global palette, the
// exact colours), loops, and holds for each change only the rectangle that
// changed (drawn over the frame before), in which the pixels left as they
// were are transparent, so that scattered changes cost what changed. Each
// frame is one image: players show an image of no delay for a tenth of a
// second, so changes far apart are not split into images of their own.
// A frame equal to the one before
// adds nothing: its time goes to the frame before. A picture replaced
// within kMinDelay gives way to the one that replaced it, since players
// show a shorter delay as a tenth of a second. Times are in the units of
// the file (centiseconds), rounded from the first frame's time, so that
// rounding never adds up over a long run.
//
// The recording is kept in memory and bounded (GifLimits); once a bound is
// reached it ends there and stopped() says why.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platforms/driver/driver.h"
#include "platforms/driver/framebuffer.h"

struct GifFileType;

namespace k4 {

struct GifLimits {
  std::size_t most_bytes = std::size_t{32} << 20;  // the whole file
  Clock::duration longest = std::chrono::minutes(30);
};

// A rectangle of the picture, in pixels.
struct Area {
  int left = 0, top = 0, width = 0, height = 0;
};

class GifRecorder {
 public:
  // The shortest delay of a frame, in centiseconds.
  static constexpr int kMinDelay = 2;
  // How long the last picture is held before the file plays again, at
  // least, in centiseconds: the end of a run is seen, not skipped.
  static constexpr int kLastHold = 200;

  explicit GifRecorder(GifLimits limits = {});
  ~GifRecorder();
  GifRecorder(const GifRecorder&) = delete;
  GifRecorder& operator=(const GifRecorder&) = delete;

  // `frame` is shown from `at` on; `at` never goes back. The first call
  // starts the recording. Nothing happens once it has ended.
  void presented(const Pixels& frame, Clock::time_point at);
  // Ends the recording at `at` (the last frame shown until then, for
  // kLastHold at least) and returns the whole file; empty, with `error`
  // set, when nothing was presented or the encoder failed. Call once.
  std::string finish(Clock::time_point at, std::string& error);

  // Why the recording ended before finish() (a bound reached), or empty.
  const std::string& stopped() const { return stopped_; }
  // Frames in the file so far (a delay too long for one frame takes more).
  int frames() const { return frames_; }

 private:
  std::int64_t centiseconds(Clock::time_point at) const;
  bool open();
  void flush_pending(std::int64_t until);
  void end_at_longest();
  bool put_image(const Area& area, const Pixels& shown, const Pixels& next, int clear, int delay);
  void fail(int error_code);
  static int write_out(GifFileType* gif, const std::uint8_t* bytes, int length);

  GifLimits limits_;
  GifFileType* gif_ = nullptr;
  std::string out_;
  std::string stopped_;
  std::string error_;
  bool started_ = false;
  bool ended_ = false;
  int frames_ = 0;
  Clock::time_point start_{};
  Pixels shown_{};    // the picture the file shows after its last frame
  Pixels pending_{};  // the picture shown now, written once its delay is known
  std::int64_t pending_from_ = 0;  // centiseconds since the start
};

}  // namespace k4
