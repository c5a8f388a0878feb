// The machine's bell: a short square-wave beep through SDL audio.
#pragma once

#include <SDL.h>

namespace k4 {

class Bell {
 public:
  Bell() = default;
  Bell(const Bell&) = delete;
  Bell& operator=(const Bell&) = delete;
  ~Bell();

  // Queues one beep. The audio device is opened at the first ring; where
  // none can be opened the bell stays silent for good. A beep is not queued
  // while most of the last one is still waiting to be played, so a program
  // ringing in a loop gives a steady tone rather than a growing backlog.
  // False when there is no sound to ring with.
  bool ring();
  // Closes the device (before SDL itself is shut down).
  void close();
  // Bytes of sound waiting to be played (0 without a device).
  Uint32 queued() const;

 private:
  bool open();

  SDL_AudioDeviceID device_ = 0;
  bool failed_ = false;
  bool subsystem_ = false;
  int rate_ = 0;
};

}  // namespace k4
