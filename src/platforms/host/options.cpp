/*
 * Turns the command line into Options, or into one error message and no value. parse_options
 * checks each argument as it comes, stopping at the first bad one, then tests the combinations
 * whose order on the line must not matter. Last, conflict() compares the output paths with each
 * other, with the files kept beside the saved one and with FILE, so that one output can't
 * overwrite another or the user's program. That step looks at the disk, since two different
 * spellings or hard links may lead to one file.
 */
#include "platforms/host/options.h"

#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platforms/host/file_lock.h"
#include "platforms/host/safe_file.h"
#include "platforms/driver/shown_name.h"

namespace k4 {

namespace {

// Two names of one file: one file on the disk (hard links too), or the same
// place once links, "." and ".." are resolved.
bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Standard input or output is no file on the disk, so "-" matches only another "-", which the
  // line above has already caught.
  if (a == "-" || b == "-") return false;
  WriteTarget ta, tb;
  std::string ignored;
  if (!find_target(a, ta, ignored) || !find_target(b, tb, ignored)) return false;
  // With both files on the disk, their identity decides, which also finds hard links. If either is
  // still to be created there is nothing to compare, and the resolved folder plus name decides
  // below.
  if (ta.exists && tb.exists) return FileIdentity::of(ta.st).same_file(FileIdentity::of(tb.st));
  namespace fs = std::filesystem;
  std::error_code error;
  auto place = [&error](const WriteTarget& t) {
    // weakly_canonical accepts a path whose last parts don't exist, where canonical would fail.
    return fs::weakly_canonical(fs::absolute(t.folder, error), error) / t.name;
  };
  return place(ta) == place(tb);
}

// What an output naming a file beside the kept one would write over: the
// kept file's backups (FILE~, FILE~N), its lock and the journal of its
// saves, by name or as a hard link of one of them; empty when nothing.
std::string kept_beside(const std::string& output, const std::string& kept) {
  if (output == "-" || kept.empty()) return "";
  WriteTarget to, of;
  std::string ignored;
  if (!find_target(output, to, ignored) || !find_target(kept, of, ignored)) return "";
  namespace fs = std::filesystem;
  std::error_code error;
  const auto folder = [&error](const WriteTarget& t) {
    return fs::weakly_canonical(fs::absolute(t.folder, error), error);
  };
  const std::string backup = of.name + "~";
  const auto what_is = [&](const std::string& name) -> std::string {
    if (name == FileLock::lock_name(of.name)) return "the lock of " + shown_name(kept);
    if (name == journal_name(of.name)) return "the journal of " + shown_name(kept) + "'s saves";
    if (name == backup) return "the backup of " + shown_name(kept);
    // For a kept p.txt the prefix is "p.txt~", 6 characters long. "p.txt~12" has only digits from
    // index 6 on and is a backup; "p.txt~1a" isn't and may be written.
    if (name.size() > backup.size() && name.starts_with(backup) &&
        name.find_first_not_of("0123456789", backup.size()) == std::string::npos)
      return "a backup of " + shown_name(kept);
    return "";
  };
  const fs::path kept_folder = folder(of);
  // This test needs only names, so it also refuses a backup, lock or journal name that doesn't
  // exist yet.
  if (folder(to) == kept_folder) {
    if (std::string what = what_is(to.name); !what.empty()) return what;
  }
  // Another name of one of them: a write in place (a file with other hard
  // links is written so) would change it all the same.
  if (!to.exists || !S_ISREG(to.st.st_mode) || to.st.st_nlink < 2) return "";
  // Looks for a protected name in the kept file's folder with the same identity as the output,
  // which may itself lie in another folder. The error_code forms are used so that an unreadable
  // folder ends the loop instead of throwing.
  for (fs::directory_iterator it(kept_folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename();
    const std::string what = what_is(name);
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link with a backup's name isn't taken for the
    // file it points to.
    if (!what.empty() && ::lstat(it->path().c_str(), &st) == 0 &&
        FileIdentity::of(st).same_file(FileIdentity::of(to.st)))
      return "a hard link of " + shown_name(name) + ", " + what;
  }
  return "";
}

std::optional<std::string> conflict(const Options& o) {
  struct Output {
    const char* option;
    const std::string& path;
  };
  // The store must stay first: the tests with i > 0 below skip it, as it may share its path with
  // FILE and is what the others are checked against.
  const Output outputs[] = {{o.edit ? "--edit" : "--save", o.save},
                            {"--screen-text", o.screen_text},
                            {"--screen-png", o.screen_png},
                            {"--record", o.record}};
  const std::size_t n = std::size(outputs);
  for (std::size_t i = 0; i < n; ++i) {
    if (outputs[i].path.empty()) continue;
    // Starting at i + 1 compares each pair once and never a path with itself.
    for (std::size_t j = i + 1; j < n; ++j)
      if (!outputs[j].path.empty() && same_file(outputs[i].path, outputs[j].path))
        return std::string(outputs[i].option) + " and " + outputs[j].option + " name the same file";
    if (i > 0)
      if (const std::string what = kept_beside(outputs[i].path, o.save); !what.empty())
        return std::string(outputs[i].option) + " would write over " + shown_name(outputs[i].path) + ", " + what;
    // Only the store may be written over FILE: that is how it is kept.
    if (i > 0 && !o.file.empty() && o.file != "-" && same_file(outputs[i].path, o.file))
      return std::string(outputs[i].option) + " would write over FILE";
  }
  return std::nullopt;
}

// A name that says GIF (case aside), as the recording is one whatever the
// name: a picture viewer goes by the name. A FIFO, a device or a folder
// that is already there has no such name to mind.
bool is_gif_name(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a device counts as the device. When nothing is there yet,
  // stat fails and the name decides.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return true;
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".gif";
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Options options;
  bool headless = false, window = false;
  auto bad = [&error](std::string why) {
    error = std::move(why);
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An option with a value is taken both as "--name value" and as
    // "--name=value"; `given` holds the value in the second form.
    std::string arg = args[i];
    std::optional<std::string> given;
    if (arg.starts_with("--")) {
      // Only the first "=" splits, so "--save=a=b" gives the value "a=b".
      if (const auto equals = arg.find('='); equals != std::string::npos) {
        given = arg.substr(equals + 1);
        arg.resize(equals);
      }
    }
    // The option's value: after "=", else the next argument (empty when
    // there is none; `missing` tells).
    bool missing = false;
    // Moves i past the argument it takes, so each option may call it only once. "--save=" yields
    // an empty value with missing still false, which lets value() tell an empty name from an
    // absent one.
    auto next_value = [&]() -> std::string {
      if (given) return *given;
      if (i + 1 < args.size()) return args[++i];
      missing = true;
      return "";
    };
    // A file name for arg, given once; standard output only where allowed.
    auto value = [&](std::string& into, bool dash_allowed) {
      const std::string name = next_value();
      if (missing) return bad("option " + arg + " needs a file name");
      if (name.empty()) return bad("option " + arg + " needs a file name, not an empty one");
      if (name == "-" && !dash_allowed) return bad("option " + arg + " needs a file name, not -");
      if (!into.empty()) return bad("option " + arg + " is given twice");
      into = name;
      return true;
    };
    bool ok = true;
    // Without this test "--headless=no" would turn headless on, since the part after "=" has been
    // cut from arg by now.
    if (given && (arg == "--headless" || arg == "--window" || arg == "--help" || arg == "--version")) {
      ok = bad("option " + arg + " takes no value: " + shown_name(args[i]));
    } else if (arg == "--headless") {
      headless = true;
    } else if (arg == "--window") {
      window = true;
    } else if (arg == "--screen-text") {
      ok = value(options.screen_text, true);
    } else if (arg == "--screen-png") {
      ok = value(options.screen_png, true);
    } else if (arg == "--record") {
      ok = value(options.record, false);
      if (ok && !is_gif_name(options.record))
        ok = bad("--record writes an animated GIF: its file name must end in .gif, not " + shown_name(options.record));
    } else if (arg == "--save") {
      ok = options.edit ? bad("--edit and --save cannot go together") : value(options.save, false);
    } else if (arg == "--edit") {
      // Read into a local string, as options.save may already be set by --save and value() would
      // then report --edit as given twice. The local one is always empty, so a repeated --edit is
      // found through options.edit.
      std::string edited;
      ok = value(edited, false);
      if (ok && options.edit) ok = bad("option --edit is given twice");
      if (ok && !options.save.empty()) ok = bad("--edit and --save cannot go together");
      if (ok && !options.file.empty()) ok = bad("--edit loads its own file: no other FILE can be given");
      options.edit = true;
      // Loading and keeping use the same path. conflict() allows this pair, because it never
      // compares the store with FILE.
      options.file = options.save = edited;
    } else if (arg == "--graphics") {
      const std::string name = next_value();
      options.graphics = parse_graphics(name);
      if (!options.graphics) ok = bad("--graphics takes auto, kitty, sixel or cells, not " + shown_name(name));
    } else if (arg == "--speed") {
      const std::string text = next_value();
      std::size_t used = 0;
      unsigned long long n = 0;
      try {
        // stoull stops at the first character that doesn't fit and throws on no digits or
        // overflow. For "40x" used is 2 while the size is 3, so the text is refused; a throw sets
        // used to 0, with the same result. The minus sign needs its own test, because stoull
        // accepts it and wraps the value around.
        n = std::stoull(text, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used == 0 || used != text.size() || text[0] == '-' || n == 0 || n > 1000000000ull)
        ok = bad("--speed needs a number of statements a second, 1 to 1000000000: " + shown_name(text));
      options.speed = n;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg.empty()) {
      ok = bad("FILE cannot be an empty name");
    } else if (arg[0] == '-' && arg != "-") {
      // A lone "-" passes this test and becomes FILE, meaning standard input.
      ok = bad("unknown option: " + shown_name(arg));
    } else if (options.edit) {
      ok = bad("--edit loads its own file: no other FILE can be given");
    } else if (!options.file.empty()) {
      ok = bad("only one FILE can be given: " + shown_name(arg));
    } else {
      options.file = arg;
    }
    if (!ok) return std::nullopt;
  }
  // Checked after the loop, so the two are refused in either order.
  if (headless && window) {
    bad("--headless and --window cannot go together");
    return std::nullopt;
  }
  if (headless) options.where = Options::Where::Headless;
  if (window) options.where = Options::Where::Window;
  // Help and version skip the conflict test, so they work beside clashing output names. A
  // malformed argument has still ended the parse above.
  if (options.help || options.version) return options;
  if (const auto why = conflict(options)) {
    bad(*why);
    return std::nullopt;
  }
  return options;
}

// Matches exact lower-case names only. An empty or unknown name gives no value, and the caller
// words the message, as --graphics does above.
std::optional<Options::Graphics> parse_graphics(std::string_view name) {
  if (name == "auto") return Options::Graphics::Auto;
  if (name == "kitty") return Options::Graphics::Kitty;
  if (name == "sixel") return Options::Graphics::Sixel;
  if (name == "cells") return Options::Graphics::Cells;
  return std::nullopt;
}

const char* usage_line() {
  return "usage: k4 [--window | --headless] [--edit FILE | --save FILE] [--speed N]\n"
         "          [--screen-text FILE] [--screen-png FILE] [--record FILE.gif]\n"
         "          [--graphics=MODE] [FILE]";
}

// Starts with usage_line(), so an option added there shows up here too, but its description has to
// be added below by hand.
std::string usage_text() {
  return std::string(usage_line()) +
         "\n"
         "\n"
         "The Korvel K4 home computer: a 40x25 screen, block graphics and a \"]\" prompt.\n"
         "\n"
         "  FILE                type FILE in as keys after the start-up pause (- is\n"
         "                      standard input), then go on from the keyboard\n"
         "  (no option)         run in this terminal\n"
         "  --window            run in a window\n"
         "  --headless          no display; keys are the bytes of standard input\n"
         "  --edit FILE         load FILE (if it exists) and keep it current as you work\n"
         "  --save FILE         keep the stored lines in FILE as you work (k4 FILE loads it)\n"
         "  --screen-text FILE  at exit, write the screen as 25 lines of text (- is stdout)\n"
         "  --screen-png FILE   at exit, write the screen as a 320x200 PNG (- is stdout)\n"
         "  --record FILE.gif   record every frame shown as an animated GIF, written at\n"
         "                      exit (at most 30 minutes and 32 MiB)\n"
         "  --speed N           run programs at N statements a second (default: full speed)\n"
         "  --graphics=MODE     how the terminal shows the picture: auto (ask the\n"
         "                      terminal), kitty, sixel or cells; K4_GRAPHICS too\n"
         "  --help, --version   print this or the version and exit\n"
         "\n"
         "An option's value may also follow an equals sign: --speed=40.\n"
         "Type \"end korvel\" at the prompt to leave.\n";
}

}  // namespace k4
