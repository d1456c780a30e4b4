// Checks of the tools' command lines (CLI11), shared by framefeed-grab and
// framefeed-serve.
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

}  // namespace grab
