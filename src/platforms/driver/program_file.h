// Program files read in: a file's lines become the keys that type them,
// read as the machine takes them, in bounded memory, and whatever of the
// file will not reach the store as it stands is noted for the way out.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/driver/program_format.h"
#include "platforms/driver/file_identity.h"

namespace k4 {

// What loading a file did, for the messages at exit and for the keeper.
class LoadReport {
 public:
  explicit LoadReport(std::string file) : file_(std::move(file)) {}

  const std::string& file() const { return file_; }

  // Something of line `line` (1-based; 0 for the file as a whole) will not
  // reach the store as the file has it.
  void lost(std::uint64_t line, std::string what);
  // Saving the store will not give this line back as it stands (it runs at
  // once, deletes a line, repeats a line number, has capitals...).
  void rewritten() { rewritten_ = true; }
  // Typing line `line` in does more than store or delete a line: it runs
  // at once, or holds a code 8 or 13 that, typed as the key, would edit or
  // end the line.
  void runs() { runs_ = true; }
  // Line `line` was read as code page 437 bytes (see read_as_cp437): saved,
  // it is written in other bytes. The first such line is remembered.
  void recoded(std::uint64_t line) {
    if (recoded_line_ == 0) recoded_line_ = line;
  }
  // Bytes of the file as they are read, in order: their hash is what the
  // file held.
  void read_bytes(std::string_view bytes) { hash_ = content_hash(bytes, hash_); }
  // The whole file has been read: how it stood then.
  void read_to_end(const FileIdentity& identity) {
    complete_ = true;
    identity_ = identity;
  }

  bool any_lost() const { return lost_ > 0; }
  bool any_rewritten() const { return rewritten_; }
  bool any_runs() const { return runs_; }
  // The first line read as code page 437, or 0.
  std::uint64_t recoded_line() const { return recoded_line_; }
  std::uint64_t hash() const { return hash_; }
  // "FILE:LINE: not UTF-8, so the file is read as code page 437 ...".
  std::string recoding_note() const;
  // Every byte was read (no read error, the end was reached).
  bool complete() const { return complete_; }
  const FileIdentity& identity() const { return identity_; }
  // One line per note, each "k4: FILE:LINE: what", at most kShown of them
  // and a count of the rest, and a line when the file was read as code page
  // 437; empty when nothing was lost or recoded.
  std::string text() const;

  static constexpr std::size_t kShown = 20;

 private:
  std::string file_;
  std::vector<std::string> notes_;
  std::uint64_t lost_ = 0;
  bool rewritten_ = false;
  bool runs_ = false;
  std::uint64_t recoded_line_ = 0;
  std::uint64_t hash_ = content_hash("");
  bool complete_ = false;
  FileIdentity identity_;
};

// A file's bytes as keys, one line at a time. CR, LF and CR LF end a line;
// a last line without a line end is a line too, and every line ends with
// Enter. Memory stays bounded whatever the input: a line is kept up to
// kLineLimit bytes, the rest of a longer one is passed over (noted).
class ProgramReader {
 public:
  explicit ProgramReader(LoadReport& report) : report_(report) {}

  // Takes bytes from the start of `bytes` up to and including the next
  // line end and returns how many it took; a line so completed is appended
  // to `keys` as its keys and Enter.
  std::size_t read(std::string_view bytes, std::deque<Key>& keys);
  // The end of the file.
  void end(std::deque<Key>& keys);
  std::uint64_t lines() const { return line_number_; }

  static constexpr std::size_t kLineLimit = 4096;

 private:
  void finish_line(std::deque<Key>& keys);
  void note_plan(const LinePlan& plan, std::string_view codes);

  LoadReport& report_;
  std::string line_;
  bool line_cut_ = false;
  bool after_cr_ = false;
  std::uint64_t line_number_ = 0;
  FileEncoding encoding_ = FileEncoding::Undecided;
  std::bitset<ProgramStore::kSlots> stored_;
};

// The file holds program lines and nothing else: typed in, it only stores
// and deletes lines (see LoadReport::runs), whatever waits in the store.
bool only_program_lines(std::string_view file);

}  // namespace k4
