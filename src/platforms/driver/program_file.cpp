/*
 * Turns a file's bytes into queued keys line by line and tallies what the load loses or changes.
 * read() gathers bytes in line_ across calls until a line end; finish_line() then plans the keys
 * and queues them, and note_plan() records in the LoadReport what the plan means. The encoding and
 * the set of stored slots carry over between lines, so a reader serves one file, from its start.
 * end() must follow the last read(), or a last line without a line end is dropped.
 */
#include "platforms/driver/program_file.h"

#include <algorithm>

#include "console/convert.h"
#include "platforms/driver/shown_name.h"
#include "shell/line_editor.h"

namespace k4 {

std::string LoadReport::recoding_note() const {
  return shown_name(file_) + ":" + std::to_string(recoded_line_) +
         ": not UTF-8, so the file is read as code page 437 (saved, it is written as UTF-8)";
}

void LoadReport::lost(std::uint64_t line, std::string what) {
  // Counted before the limit is checked, so text() can tell how many notes were not kept: 23
  // losses give 20 notes and "3 more like these".
  ++lost_;
  if (notes_.size() >= kShown) return;
  std::string where = shown_name(file_);
  if (line > 0) where += ":" + std::to_string(line);
  notes_.push_back(where + ": " + what);
}

std::string LoadReport::text() const {
  std::string out;
  for (const std::string& note : notes_) out += "k4: " + note + "\n";
  if (lost_ > notes_.size())
    out += "k4: " + shown_name(file_) + ": " + std::to_string(lost_ - notes_.size()) + " more like these\n";
  if (recoded_line_ > 0) out += "k4: " + recoding_note() + "\n";
  return out;
}

namespace {

bool blank_only(std::string_view codes) {
  return std::all_of(codes.begin(), codes.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Stops after one line end, so the caller loops. "10 a\r\n20 b" takes three calls: 5 bytes,
// queuing the line; 1 byte, the LF, remembered through after_cr_ even across buffers; then 4
// bytes, which stay in line_ until end().
std::size_t ProgramReader::read(std::string_view bytes, std::deque<Key>& keys) {
  if (bytes.empty()) return 0;
  if (after_cr_) {
    after_cr_ = false;
    if (bytes[0] == '\n') return 1;  // the LF of a CR LF
  }
  const auto end = std::find_if(bytes.begin(), bytes.end(), [](char c) { return c == '\r' || c == '\n'; });
  const auto length = static_cast<std::size_t>(end - bytes.begin());
  // Cannot wrap below zero: line_ never grows past kLineLimit.
  const std::size_t room = kLineLimit - line_.size();
  line_.append(bytes.data(), std::min(room, length));
  if (length > room) line_cut_ = true;
  if (end == bytes.end()) return length;
  after_cr_ = *end == '\r';
  finish_line(keys);
  return length + 1;
}

void ProgramReader::end(std::deque<Key>& keys) {
  if (!line_.empty() || line_cut_) finish_line(keys);
}

void ProgramReader::finish_line(std::deque<Key>& keys) {
  ++line_number_;
  std::string_view raw = line_;
  if (line_number_ == 1 && raw.starts_with("\xEF\xBB\xBF")) {  // a byte order mark
    raw.remove_prefix(3);
    if (encoding_ == FileEncoding::Undecided) encoding_ = FileEncoding::Utf8;
  }
  std::vector<char32_t> unknown;
  const std::string codes = line_codes(raw, encoding_, unknown, line_cut_);
  if (read_as_cp437(raw, encoding_, line_cut_)) report_.recoded(line_number_);
  const LinePlan plan = plan_line(codes);
  if (!unknown.empty()) {
    std::string what = describe_character(unknown[0]);
    if (unknown.size() > 1) what += " and " + plural(unknown.size() - 1, "more character", "more characters");
    report_.lost(line_number_, what + (unknown.size() > 1 ? " have" : " has") + " no K4 character: left out");
  }
  note_plan(plan, codes);
  // Queued whatever the plan's kind, so lines noted as not stored are typed too.
  keys.insert(keys.end(), plan.keys.begin(), plan.keys.end());
  keys.push_back(Key::character(kEnter));
  line_.clear();
  line_cut_ = false;
}

void ProgramReader::note_plan(const LinePlan& plan, std::string_view codes) {
  const std::uint64_t n = line_number_;
  if (plan.untypable > 0) {
    report_.runs();
    report_.lost(n, plural(plan.untypable, "code", "codes") +
                        " 8 or 13 left out: they stand in a line only after code 0 (\xE2\x90\x80)");
  }
  const std::string holds = std::to_string(LineEditor::kMaxLineKeys);
  // Tested before plan.cut, since a cut line's plan covers only the bytes kept and its key count
  // would be too low.
  if (line_cut_)
    report_.lost(n, "longer than " + std::to_string(kLineLimit) + " bytes: a line holds " + holds +
                        " keys, the rest is left out");
  else if (plan.cut)
    report_.lost(n, "takes " + std::to_string(plan.keys_needed) + " keys: a line holds " + holds +
                        ", the rest is left out");
  using Kind = LinePlan::Kind;
  switch (plan.kind) {
    case Kind::NumberTooBig:
      report_.lost(n, "not stored: the line number is above 6500 (\"Out of memory\")");
      break;
    case Kind::NumberTooLong:
      report_.lost(n, "not stored: six digits or more before the text (\"Out of memory\")");
      break;
    case Kind::Immediate:
      // A blank line still queues its keys and Enter, but counts neither as run nor as rewritten.
      if (!blank_only(codes)) {
        report_.rewritten();
        report_.runs();
      }
      break;
    case Kind::Delete:
      report_.rewritten();
      break;
    case Kind::Store: {
      // Saved back, the line reads "N text" with the text in lower case.
      const std::string_view text = codes.substr(codes.find_first_not_of("0123456789") + 1);
      // A slot already set means an earlier line had this number. Otherwise the bytes decide: "10
      // PRINT" is compared with "10 print" and differs, as does a number with a leading zero.
      if (stored_.test(plan.slot) || codes != std::to_string(plan.slot) + " " + lower_case(text))
        report_.rewritten();
      stored_.set(plan.slot);
      break;
    }
  }
}

// A dry run: the keys are dropped after each read to keep memory bounded, and an empty file gives
// true.
bool only_program_lines(std::string_view file) {
  LoadReport report("");
  ProgramReader reader(report);
  std::deque<Key> keys;
  while (!file.empty()) {
    file.remove_prefix(reader.read(file, keys));
    keys.clear();
  }
  reader.end(keys);
  return !report.any_runs();
}

}  // namespace k4
