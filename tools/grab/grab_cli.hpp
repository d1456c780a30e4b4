// What the command lines of framefeed-grab and framefeed-serve share (CLI11):
// the checks of numbers, the answer to a mistake, -v and -q, and parsing.
#pragma once

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace grab {

// Whole numbers from lo to hi, refused in the tool's words.
inline CLI::Validator whole_number(long lo, long hi) {
  return CLI::Validator(
      [lo, hi](std::string &text) -> std::string {
        errno = 0;
        char *end = nullptr;
        const long v = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || end == text.c_str() || *end != '\0') return text + " is not a number";
        if (errno != 0 || v < lo || v > hi)
          return text + " is not between " + std::to_string(lo) + " and " + std::to_string(hi);
        return {};
      },
      "NUMBER");
}

// A mistake in the command line is told as "TOOL: what (--help lists the
// options)".
inline void tell_mistakes_as(CLI::App &app, const std::string &tool) {
  app.failure_message([tool](const CLI::App *, const CLI::Error &e) {
    return tool + ": " + std::string(e.what()) + " (--help lists the options)\n";
  });
}

// -v and -q, each counted (see shown_level in grab_messages.hpp).
inline void add_verbosity(CLI::App &app, int &verbose, int &quiet) {
  app.add_flag("-v,--verbose", verbose, "More library messages (information)");
  app.add_flag("-q,--quiet", quiet, "Fewer library messages: -q errors only, -qq none");
}

// Parses the command line: -1 to go on, else the exit status (help and
// version answer 0; every mistake in the command line is 2).
inline int parse(CLI::App &app, int argc, char **argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  return -1;
}

}  // namespace grab
