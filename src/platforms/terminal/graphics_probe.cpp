#include "platforms/terminal/graphics_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

namespace k4 {

namespace {

constexpr char kEsc = 0x1B;
// The id of the graphics query; a=q stores nothing under it.
constexpr std::string_view kQueryId = "i=31";
// An answer longer than this is not one of ours.
constexpr std::size_t kLongestAnswer = 512;

// "62;4;22" -> {62, 4, 22}; an empty field is 0.
std::vector<int> numbers(std::string_view text) {
  std::vector<int> out;
  for (;;) {
    const std::size_t end = std::min(text.find(';'), text.size());
    int n = 0;
    // A number too large for an int is the largest: the sizes are clamped.
    if (std::from_chars(text.data(), text.data() + end, n).ec == std::errc::result_out_of_range)
      n = std::numeric_limits<int>::max();
    out.push_back(n);
    if (end == text.size()) return out;
    text.remove_prefix(end + 1);
  }
}

bool starts_with_any(const char* value, std::initializer_list<std::string_view> prefixes) {
  if (!value) return false;
  const std::string_view v(value);
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return v.starts_with(p); });
}

}  // namespace

std::string graphics_query() {
  return std::string("\x1b_G") + std::string(kQueryId) +
         ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"  // kitty: one RGB pixel, not kept
         "\x1b[?2;1;0S"                      // XTSMGRAPHICS: the largest sixel image
         "\x1b[16t"                          // one cell in pixels
         "\x1b[14t"                          // the text area in pixels
         "\x1b[c";                           // device attributes, answered by all
}

std::string sixel_limit_query() { return "\x1b[?2;1;0S\x1b[c"; }

void ProbeParser::feed(std::string_view bytes) {
  pending_.append(bytes);
  parse();
}

void ProbeParser::finish() {
  keys_ += pending_;
  pending_.clear();
}

std::string ProbeParser::take_keys() {
  std::string out;
  out.swap(keys_);
  return out;
}

// Moves whole answers out of pending_ and everything before and between
// them to keys_. What is left in pending_ is a sequence cut off at the end.
void ProbeParser::parse() {
  std::size_t at = 0;
  while (at < pending_.size()) {
    const std::size_t esc = pending_.find(kEsc, at);
    if (esc == std::string::npos) {
      keys_.append(pending_, at);
      at = pending_.size();
      break;
    }
    keys_.append(pending_, at, esc - at);
    std::size_t length = 0;
    const std::string_view rest = std::string_view(pending_).substr(esc);
    const Scan scan = scan_sequence(rest, length);
    if (scan == Scan::Incomplete) {
      at = esc;
      break;
    }
    if (scan != Scan::Answer) keys_.append(rest.substr(0, length));
    at = esc + length;
  }
  pending_.erase(0, at);
}

// At an Esc: an answer (its length), something else (the length to hand
// on as keys: the Esc alone when what follows is no sequence of ours), or
// a sequence that has not ended yet.
ProbeParser::Scan ProbeParser::scan_sequence(std::string_view s, std::size_t& length) {
  if (s.size() < 2) return Scan::Incomplete;
  if (s[1] == '_') return scan_apc(s, length);
  if (s[1] == '[') return scan_csi(s, length);
  length = 1;
  return Scan::NotAnswer;
}

// Esc _ ... Esc \ : the kitty answer is "Gi=31;OK" or "Gi=31;ERROR...".
ProbeParser::Scan ProbeParser::scan_apc(std::string_view s, std::size_t& length) {
  const std::size_t end = s.find("\x1b\\", 2);
  if (end == std::string_view::npos) {
    if (s.size() <= kLongestAnswer) return Scan::Incomplete;
    length = 1;
    return Scan::NotAnswer;
  }
  length = end + 2;
  const std::string_view body = s.substr(2, end - 2);
  if (!body.starts_with('G')) return Scan::Answer;  // no key is an APC: dropped
  const std::size_t semicolon = body.find(';');
  const std::string_view keys = body.substr(1, semicolon == std::string_view::npos ? body.npos : semicolon - 1);
  const std::string_view message = semicolon == std::string_view::npos ? "" : body.substr(semicolon + 1);
  if (keys.find(kQueryId) != std::string_view::npos && message == "OK") abilities_.kitty_graphics = true;
  return Scan::Answer;
}

// Esc [ parameters intermediates final: an answer when it is one of the
// forms asked for; keys (arrows, function keys) are handed on whole.
ProbeParser::Scan ProbeParser::scan_csi(std::string_view s, std::size_t& length) {
  std::size_t i = 2;
  char marker = 0;
  if (i < s.size() && s[i] >= '<' && s[i] <= '?') marker = s[i++];
  const std::size_t first = i;
  while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
  const std::size_t parameters_end = i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
  if (i >= s.size()) {
    if (i <= kLongestAnswer) return Scan::Incomplete;
    length = 1;
    return Scan::NotAnswer;
  }
  const char final = s[i];
  if (final < 0x40 || final > 0x7E) {  // broken off: hand on what came
    length = i;
    return Scan::NotAnswer;
  }
  length = i + 1;
  const bool intermediates = i != parameters_end;
  const std::string_view parameters = s.substr(first, parameters_end - first);
  const bool ours = !intermediates && ((marker == '?' && (final == 'c' || final == 'S')) ||
                                       (marker == 0 && final == 't' &&
                                        (parameters.starts_with("4;") || parameters.starts_with("6;"))));
  if (!ours) return Scan::NotAnswer;
  take_csi(marker, parameters, final);
  return Scan::Answer;
}

void ProbeParser::take_csi(char marker, std::string_view parameters, char final) {
  const std::vector<int> p = numbers(parameters);
  if (marker == '?' && final == 'c') {
    abilities_.sixel = std::find(p.begin() + 1, p.end(), 4) != p.end();
    abilities_.answered = true;
  } else if (marker == '?' && final == 'S') {
    // Item 2 (graphics geometry), status 0 (success), width, height.
    if (p.size() >= 4 && p[0] == 2 && p[1] == 0) abilities_.sixel_limit = clamped(PixelSize{p[2], p[3]}, kLargestWindow);
  } else if (p.size() >= 3) {
    const PixelSize size{p[2], p[1]};  // answers give height, then width
    if (p[0] == 6) abilities_.cell = clamped(size, kLargestCell);
    else abilities_.text_area = clamped(size, kLargestWindow);
  }
}

PixelSize clamped(PixelSize size, PixelSize bound) {
  return PixelSize{std::clamp(size.width, 0, bound.width), std::clamp(size.height, 0, bound.height)};
}

bool inside_multiplexer(const char* tmux, const char* sty, const char* term) {
  if (tmux && *tmux) return true;
  if (sty && *sty) return true;
  return starts_with_any(term, {"screen", "tmux"});
}

ImageProtocol choose_protocol(Options::Graphics wanted, const TerminalAbilities& abilities, bool multiplexer) {
  switch (wanted) {
    case Options::Graphics::Kitty: return ImageProtocol::Kitty;
    case Options::Graphics::Sixel: return ImageProtocol::Sixel;
    case Options::Graphics::Cells: return ImageProtocol::Cells;
    case Options::Graphics::Auto: break;
  }
  if (multiplexer) return ImageProtocol::Cells;
  if (abilities.kitty_graphics) return ImageProtocol::Kitty;
  if (abilities.sixel) return ImageProtocol::Sixel;
  return ImageProtocol::Cells;
}

// The window size counts whole cells: a border, as xterm includes it, only
// adds a few pixels that the division drops.
PixelSize cell_size(PixelSize window, TerminalSize cells, const TerminalAbilities& abilities) {
  if (cells.rows <= 0 || cells.columns <= 0) return {};
  if (window.known()) {
    const PixelSize cell{window.width / cells.columns, window.height / cells.rows};
    if (cell.known()) return cell;
  }
  if (abilities.cell.known()) return abilities.cell;
  if (abilities.text_area.known()) {
    const PixelSize cell{abilities.text_area.width / cells.columns, abilities.text_area.height / cells.rows};
    if (cell.known()) return cell;
  }
  return {};
}

PixelSize window_pixels(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
  return clamped(PixelSize{ws.ws_xpixel, ws.ws_ypixel}, kLargestWindow);
}

}  // namespace k4
