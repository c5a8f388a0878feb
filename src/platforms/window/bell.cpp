/*
 * Plays a fixed-length beep through one SDL audio device, opened on first use and then kept. Each
 * ring checks how much sound still waits, then builds a square wave and queues it.
 */
#include "platforms/window/bell.h"

#include <vector>

namespace k4 {

namespace {

constexpr int kToneHz = 800;
constexpr int kBeepMs = 120;
constexpr Sint16 kAmplitude = 6000;

}  // namespace

Bell::~Bell() { close(); }

void Bell::close() {
  if (device_) SDL_CloseAudioDevice(device_);
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  device_ = 0;
  subsystem_ = false;
  failed_ = true;  // closed for good
}

bool Bell::open() {
  if (device_) return true;
  if (failed_) return false;
  // Set before the attempts, so a failure at either step below is remembered and not retried.
  failed_ = true;  // until the device is there
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  subsystem_ = true;
  SDL_AudioSpec want{}, have{};
  want.freq = 22050;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 512;
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!device_) return false;
  rate_ = have.freq;
  SDL_PauseAudioDevice(device_, 0);
  failed_ = false;
  return true;
}

bool Bell::ring() {
  if (!open()) return false;
  const int samples = rate_ * kBeepMs / 1000;
  // Bytes against a sample count: at 22050 Hz a beep is 2646 samples, 5292 bytes.
  if (queued() > static_cast<Uint32>(samples)) return true;  // more than half a beep waits
  std::vector<Sint16> wave(static_cast<std::size_t>(samples));
  // 22050 / 1600 gives 13 samples; the floor of 1 prevents a division by zero below.
  const int half_period = rate_ / (2 * kToneHz) > 0 ? rate_ / (2 * kToneHz) : 1;
  for (int i = 0; i < samples; ++i) wave[i] = (i / half_period) % 2 ? -kAmplitude : kAmplitude;
  return SDL_QueueAudio(device_, wave.data(), static_cast<Uint32>(wave.size() * sizeof(Sint16))) == 0;
}

Uint32 Bell::queued() const { return device_ ? SDL_GetQueuedAudioSize(device_) : 0; }

}  // namespace k4
