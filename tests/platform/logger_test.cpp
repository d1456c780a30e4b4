#include <gtest/gtest.h>
#include <logger.h>
#include <logger_debug.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "stderr_capture.h"

namespace {

using framefeed_test::capture_stderr;

TEST(Logger, DefaultsWithoutEnvironment) {
  // One variable is enough to skip, since either would change a default checked below.
  if (std::getenv("LOGGER_LEVEL") || std::getenv("LOGGER_BACKTRACE"))
    GTEST_SKIP() << "environment sets levels";
  EXPECT_EQ(logger_level, 0);
  EXPECT_EQ(logger_backtrace, 0);
  EXPECT_NE(logger_reporter, nullptr);
}

// Levels 0 and -1 share one name, and a level without a name is printed as its number.
TEST(Logger, ReporterLevelNames) {
  const struct {
    int level;
    const char *line;
  } cases[] = {
      {1, "[info] a.cpp:7 fn: text\n"},     {0, "[warning] a.cpp:7 fn: text\n"},
      {-1, "[warning] a.cpp:7 fn: text\n"}, {-2, "[error] a.cpp:7 fn: text\n"},
      {3, "[3] a.cpp:7 fn: text\n"},        {-7, "[-7] a.cpp:7 fn: text\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(capture_stderr([&] { logger_reporter(c.level, "a.cpp", "fn", 7, "text"); }), c.line)
        << "level " << c.level;
  }
}

TEST(Logger, ReporterEndsEveryMessageWithOneNewline) {
  const struct {
    const char *text;
    const char *line;
  } cases[] = {
      {"Null pointer", "[error] ldr_vca.cpp:123 ldr_decode_vca: Null pointer\n"},
      {"Null pointer\n", "[error] ldr_vca.cpp:123 ldr_decode_vca: Null pointer\n"},
      {"", "[error] ldr_vca.cpp:123 ldr_decode_vca: \n"},
      // Exactly one trailing newline goes; inner ones stay, with the
      // following line indented.
      {"first\nsecond\n", "[error] ldr_vca.cpp:123 ldr_decode_vca: first\n  second\n"},
      {"gap\n\n", "[error] ldr_vca.cpp:123 ldr_decode_vca: gap\n  \n"},
  };
  for (const auto &c : cases) {
    // The text goes in as an argument, so the newline has to be trimmed after formatting.
    // "gap\n\n" loses its last newline, the remaining one starts an indented empty line, and the
    // reporter adds its own end.
    EXPECT_EQ(capture_stderr(
                  [&] { logger_reporter(-2, "ldr_vca.cpp", "ldr_decode_vca", 123, "%s", c.text); }),
              c.line)
        << "text \"" << c.text << "\"";
  }
}

TEST(Logger, ReporterFormatsArgumentsAndLongMessages) {
  EXPECT_EQ(capture_stderr([] {
              logger_reporter(1, "f.c", "g", 1, "Failed to open device %s: %s (%d)\n", "/dev/cam9",
                              "No such file or directory", 2);
            }),
            "[info] f.c:1 g: Failed to open device /dev/cam9: No such file or directory (2)\n");

  // Long enough to show a message cut at a smaller fixed buffer.
  const std::string long_text(5000, 'x');
  EXPECT_EQ(capture_stderr([&] { logger_reporter(-2, "f.c", "g", 2, "%s\n", long_text.c_str()); }),
            "[error] f.c:2 g: " + long_text + "\n");

  // Null names do not crash the reporter.
  EXPECT_EQ(capture_stderr([] { logger_reporter(0, nullptr, nullptr, 3, "t"); }),
            "[warning] ?:3 ?: t\n");
}

TEST(Logger, StripKeepsTheFileName) {
  const struct {
    const char *path;
    const char *name;
  } cases[] = {
      {"/usr/src/framefeed/loader/brisel5/ldr_vca.cpp", "ldr_vca.cpp"},
      {"ldr_vca.cpp", "ldr_vca.cpp"},
      {"loader/", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(logger_strip(c.path), c.name) << (c.path ? c.path : "(null)");
}

// The 9 is the fallback and comes back unless the whole text is one int, apart from white space
// around it. Values out of range are not clamped: 2147483648, one above INT_MAX, gives 9.
TEST(Logger, EnvironmentLevelParsing) {
  const struct {
    const char *text;
    int value;
  } cases[] = {
      {"1", 1},
      {"-2", -2},
      {"+3", 3},
      {" 0\n", 0},
      {"-3", -3},
      {nullptr, 9},
      {"", 9},
      {"abc", 9},
      {"2x", 9},
      {"1.5", 9},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", 9},
      {"99999999999999999999", 9},
  };
  for (const auto &c : cases)
    EXPECT_EQ(logger_debug_parse_int(c.text, 9), c.value) << (c.text ? c.text : "(null)");
}

TEST(Logger, BacktracePrintsFramesOnStderr) {
  // The frames differ between builds, so only some output and a closing newline are required.
  const std::string out = capture_stderr([] { logger_backtrace_stderr(); });
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
}

}  // namespace
