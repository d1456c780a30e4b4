// Resolution strings: width, one separator of any kind, height.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "framefeed/loader.h"

namespace {

// Expected return value and outputs for one text. Rows that fail expect -1 in both outputs, even
// where the width alone was readable, as in "640x".
struct ResRow {
  const char *text;
  int result;
  int32_t width, height;
};

TEST(ParseRes, Table) {
  // One character after the width is taken as the separator, whatever it is: in "640-480" the
  // minus is used up and the height is 480, while in "+640x-480" it follows the x and is a sign.
  // "640 x480" fails because the space was the separator and x cannot start a number.
  const ResRow rows[] = {
      {"640x480", 1, 640, 480},
      {"640*480", 1, 640, 480},
      {"640,480", 1, 640, 480},
      {"640 480", 1, 640, 480},
      {"640x480!@", 1, 640, 480},
      {"640!480", 1, 640, 480},
      {"640-480", 1, 640, 480},
      {"640x480x360", 1, 640, 480},
      {"  640x480", 1, 640, 480},
      {"640x  480", 1, 640, 480},
      {"+640x-480", 1, 640, -480},
      {"-1x-1", 1, -1, -1},
      {"0x10", 1, 0, 10},
      {"2147483647x480", 1, 2147483647, 480},
      {"-2147483648x1", 1, INT32_MIN, 1},
      {"640xx480", 0, -1, -1},
      {"640 x480", 0, -1, -1},
      {"x480", 0, -1, -1},
      {"", 0, -1, -1},
      {"640x", 0, -1, -1},
      {"640", 0, -1, -1},
      {"+x480", 0, -1, -1},
      {"2147483648x480", 0, -1, -1},
      {"-2147483649x480", 0, -1, -1},
      {"640x2147483648", 0, -1, -1},
      {"99999999999999999999x480", 0, -1, -1},
  };
  for (const ResRow &r : rows) {
    // No row expects 7, so an output left unwritten shows up as a mismatch.
    int32_t w = 7, h = 7;
    EXPECT_EQ(ldr_parse_res(r.text, &w, &h), r.result) << '"' << r.text << '"';
    EXPECT_EQ(w, r.width) << '"' << r.text << '"';
    EXPECT_EQ(h, r.height) << '"' << r.text << '"';
  }
}

// errno is cleared on entry; an overflowing number leaves the range error,
// on every word size.
TEST(ParseRes, Errno) {
  int32_t w = 0, h = 0;
  errno = EINVAL;
  EXPECT_EQ(ldr_parse_res("640x480", &w, &h), 1);
  EXPECT_EQ(errno, 0);
  errno = EINVAL;
  EXPECT_EQ(ldr_parse_res("x480", &w, &h), 0);
  EXPECT_EQ(errno, 0);
  // 2147483648 is INT32_MAX + 1 and fits a 64-bit long, so ERANGE must come from the 32-bit limit
  // too.
  for (const char *text : {"2147483648x480", "640x2147483648", "99999999999999999999x1"}) {
    errno = 0;
    EXPECT_EQ(ldr_parse_res(text, &w, &h), 0) << text;
    EXPECT_EQ(errno, ERANGE) << text;
  }
}

}  // namespace
