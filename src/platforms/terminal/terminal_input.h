// What a terminal sends when keys are pressed, decoded into key texts.
//
// Pure: fed the bytes read from the terminal and the time they arrived, it
// returns the keys they complete. A sequence that is still incomplete waits
// in the decoder; a lone Esc is told from the start of a sequence by time
// alone: when nothing follows within kSequenceTimeout, timeout() settles it.
//
// Pasted text (between the bracketed-paste markers) is typed in as it
// stands: a CR or an LF is Enter, an LF right after a CR is dropped, and
// no byte in it starts a sequence.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/keyboard.h"

namespace k4 {

class TerminalInput {
 public:
  using Clock = std::chrono::steady_clock;
  // Longest gap between the bytes of one key's sequence.
  static constexpr auto kSequenceTimeout = std::chrono::milliseconds(40);

  // Decodes `bytes`, which arrived at `now`, and returns the keys they
  // complete, oldest first. An empty Key is a key that went down but gives
  // no key text (Ctrl+Up, Alt+Enter, a character outside code page 437);
  // sequences that are no key at all give nothing.
  std::vector<Key> feed(std::string_view bytes, Clock::time_point now);
  // Settles an incomplete sequence once kSequenceTimeout has passed since
  // its last byte: a lone Esc is the Esc key, Esc O is Alt+O, the rest is
  // dropped. Before that it returns nothing.
  std::vector<Key> timeout(Clock::time_point now);
  // When timeout() has work to do, if an incomplete sequence waits.
  std::optional<Clock::time_point> deadline() const;

 private:
  void decode(std::vector<Key>& out);
  std::size_t decode_paste(std::size_t at, std::vector<Key>& out);

  std::string pending_;
  bool in_paste_ = false;
  RedirectedInput paste_line_ends_;
  Clock::time_point last_byte_{};
};

}  // namespace k4
