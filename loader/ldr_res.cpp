// Resolution strings: a width, one separator character of any kind, and a
// height, as in "640x480". Whatever follows the height is not looked at.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "framefeed/loader.h"

namespace {

// One decimal number as strtol reads it (leading blanks, optional sign),
// within the signed 32-bit range. A number beyond that range leaves ERANGE
// in errno, also where long is wider than 32 bits. end receives the first
// character after the number; false when no digit was read or on overflow.
bool read_number(const char *text, int32_t *value, const char **end) {
  char *stop = nullptr;
  const long v = std::strtol(text, &stop, 10);
  *end = stop;
  if (stop == text) return false;
  if (errno != 0) return false;
  if (v > INT32_MAX || v < INT32_MIN) {
    errno = ERANGE;
    return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

extern "C" int ldr_parse_res(const char *text, int32_t *width, int32_t *height) {
  errno = 0;
  if (!width || !height) return 0;
  int32_t w = 0;
  int32_t h = 0;
  const char *end = nullptr;
  // The character that ends the width is the separator, whatever it is; the
  // string's end is none.
  if (text && read_number(text, &w, &end) && *end != '\0' && read_number(end + 1, &h, &end)) {
    *width = w;
    *height = h;
    return 1;
  }
  *width = -1;
  *height = -1;
  return 0;
}
