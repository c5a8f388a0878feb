// Programs in files: a file typed in as keys, and the store written back as
// a file of numbered lines that types in to the same store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/keyboard.h"
#include "interpreter/program_store.h"

namespace k4 {

class Machine;

// Bytes typed in as keys, read like redirected input: one line-end rule
// (CR or LF is Enter, LF after CR dropped), and a key only when the machine
// waits for one with nothing queued, so a run the script starts finishes
// before its next byte is read.
class KeyScript {
 public:
  KeyScript() = default;
  explicit KeyScript(std::string bytes) : bytes_(std::move(bytes)) {}

  // More bytes to type after the ones already given.
  void append(std::string_view bytes);
  // Pushes the next keys if the machine waits for one. False once all the
  // bytes have been typed.
  bool feed(Machine& machine);
  bool done() const { return next_ == bytes_.size(); }

 private:
  std::string bytes_;
  std::size_t next_ = 0;
  RedirectedInput input_;
};

// Reads a whole file; false with a one-line reason when it cannot.
bool read_whole_file(const std::string& path, std::string& bytes, std::string& error);

// The stored lines as "N text\n" in increasing order of N.
std::string program_text(const ProgramStore& store);

// Writes program_text(store) to path through a temporary file in the same
// folder and a rename, so that path is always either the old file or the
// complete new one.
bool save_program(const ProgramStore& store, const std::string& path, std::string& error);

}  // namespace k4
