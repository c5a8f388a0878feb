// Programs in files: reading a file whole, and the store written back as a
// file of numbered lines that types in to the same store.
#pragma once

#include <memory>
#include <string>

#include "interpreter/program_store.h"
#include "platforms/common/driver.h"

namespace k4 {

// Reads a whole file; false with a one-line reason when it cannot.
bool read_whole_file(const std::string& path, std::string& bytes, std::string& error);

// The stored lines as "N text\n" in increasing order of N.
std::string program_text(const ProgramStore& store);

// Writes program_text(store) to path through a temporary file in the same
// folder and a rename, so that path is always either the old file or the
// complete new one.
bool save_program(const ProgramStore& store, const std::string& path, std::string& error);

// Keeps the store in the file at `path` with save_program.
std::unique_ptr<StoreKeeper> make_store_keeper(const std::string& path);

}  // namespace k4
