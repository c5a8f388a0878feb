// What a terminal sends when keys are pressed, decoded into the physical
// keys of a PC keyboard (which the shared key table turns into key texts),
// typed characters, and pasted text; also the terminal's answers about its
// modes. Mouse reports give nothing. Besides the legacy encodings it reads
// the progressive keyboard protocol ("CSI key:shifted:base ; mods:event ;
// text u", and the legacy forms with an event type) and xterm's
// modifyOtherKeys ("CSI 27 ; mods ; code ~").
//
// Pure: fed the bytes read from the terminal and the time they arrived, it
// returns the events they complete. A sequence that is still incomplete waits
// in the decoder; a lone Esc is told from the start of a sequence by time
// alone: when nothing follows within kSequenceTimeout, timeout() settles it.
//
// Pasted text (between the bracketed-paste markers) comes out as it
// arrives, in pieces of whole UTF-8 characters as the terminal sent them,
// each saying whether the paste goes on; no byte in it starts a sequence,
// so a paste whose end marker never comes is still given, and what is
// typed after it is pasted text too. Only Ctrl+C (code 3) in a paste is
// the key itself: no terminal pastes that code (xterm takes it out), and
// the stop key is never swallowed. A paste holds back only a tail that may
// begin a character (until the next bytes or kSequenceTimeout) or the end
// marker (until the next byte).
// The terminal's replies to questions (control sequences with a private
// marker, window reports, the kitty graphics answer) come out whole as
// replies, never as keys, whenever they arrive.
//
// Answers are told from keys however slowly their bytes come. While k4
// awaits an answer (set_awaiting()), no sequence that begins with Esc is
// settled by time: it waits for its next byte, which completes it (a key,
// or an answer), continues it, or cannot belong to it, and then what came
// so far is what the timeout would have made of it (a lone Esc the Esc
// key, Esc O Alt+O, Esc [ Alt+[) and the byte starts afresh. So an answer
// cut by a slow line comes out whole as an answer, and keys cut the same
// way (F1 as Esc O P, Up as Esc [ A) come out whole as keys; an Esc key
// pressed meanwhile comes with the next byte, at the latest the answer's
// own Esc. Once nothing is awaited the timeout counts from then. A kitty
// graphics answer (Esc _ G ... Esc \) is held only while one is awaited,
// and only while it can still be one (Esc _ G, at most kLongestApc
// bytes); elsewhere Esc _ is Alt+_ and what follows is typed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platforms/driver/clock.h"
#include "console/keyboard.h"
#include "platforms/driver/keymap.h"

namespace k4 {

struct TerminalEvent {
  enum class Kind {
    Press,      // `key` went down with `mods`; `character` is the text the
                // terminal says it types (0: none said)
    Release,    // `key` went up (only terminals that speak the progressive
                // keyboard protocol say so)
    Character,  // a key that types `character` went down
    Paste,      // `paste` was pasted (UTF-8 characters, a piece of the
                // paste); `more`: the paste goes on (false on its last
                // piece, which may be empty)
    Reply,      // the terminal answered: `paste` holds the whole sequence
    // Answers that k4 reads itself, no keys:
    ModeReport,     // private mode `number` is in state `value` (DECRPM: 0
                    // unknown, 1 set, 2 reset, 3 always set, 4 always reset)
    KeyboardFlags,  // the progressive keyboard protocol is known; its flags are `value`
  };
  Kind kind = Kind::Press;
  PhysicalKey key = PhysicalKey::Other;
  Modifiers mods = 0;
  char32_t character = 0;
  std::string paste;
  int number = 0, value = 0;  // of a report
  bool more = false;          // of a paste
};

// The key text an event gives, through the shared key table: nothing for a
// paste, an empty Key for a key that gives none.
Key key_of(const TerminalEvent& event);

// What this terminal's keys send, besides xterm's sequences: a string
// (beginning with Esc) and the key it is.
using KeyStrings = std::vector<std::pair<std::string, PhysicalKey>>;
// The keys of terminfo's names among `named` (TerminalCaps::key_strings);
// strings that are no sequence (a lone control byte) are left out.
KeyStrings terminfo_keys(const std::vector<std::pair<std::string, std::string>>& named);

class TerminalInput {
 public:
  // Longest gap between the bytes of one key's sequence.
  static constexpr auto kSequenceTimeout = std::chrono::milliseconds(40);

  // `own`: the terminal's own key strings, read before xterm's sequences
  // (st's Delete, "Esc [ P" out of keypad mode, is F1 to xterm).
  explicit TerminalInput(KeyStrings own = {}) : own_(std::move(own)) {}

  // Decodes `bytes`, which arrived at `now`, and returns the events they
  // complete, oldest first. Sequences that are no key at all (answers to
  // queries, unknown forms) give nothing.
  std::vector<TerminalEvent> feed(std::string_view bytes, Clock::time_point now);
  // Settles an incomplete sequence once kSequenceTimeout has passed since
  // its last byte: a lone Esc is the Esc key, Esc O is Alt+O, the rest is
  // dropped; in a paste, a character cut short is pasted. Before that it
  // returns nothing.
  std::vector<TerminalEvent> timeout(Clock::time_point now);
  // When timeout() has work to do, if an incomplete sequence waits.
  std::optional<Clock::time_point> deadline() const;
  // Whether k4 awaits an answer from the terminal, and among them the
  // kitty graphics answer; told at `now`.
  void set_awaiting(bool answers, bool kitty, Clock::time_point now);
  // A cursor position report ("CSI row ; column R") is awaited: it is an
  // answer, not Shift+F3 (which some terminals send the same way).
  void set_cursor_report_awaited(bool awaited) { cursor_report_ = awaited; }
  // The longest kitty graphics answer held.
  static constexpr std::size_t kLongestApc = 256;

 private:
  void decode(std::vector<TerminalEvent>& out);
  std::size_t decode_paste(std::size_t at, std::vector<TerminalEvent>& out);

  void paste_piece(std::string_view text, bool more, std::vector<TerminalEvent>& out);

  KeyStrings own_;
  std::string pending_;
  bool in_paste_ = false;
  bool paste_begun_ = false;  // a piece of this paste has been given
  Clock::time_point last_byte_{};
  bool awaiting_ = false, awaiting_kitty_ = false, cursor_report_ = false;
};

}  // namespace k4
