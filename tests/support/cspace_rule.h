// The colour-space rule computed independently of the library, for the
// tests: tables straight from the formulas in double precision with
// std::round (halves away from zero), and per-pixel conversions built on them.
#ifndef FRAMEFEED_TESTS_CSPACE_RULE_H
#define FRAMEFEED_TESTS_CSPACE_RULE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>

namespace cspace_test {

struct RuleTables {
  std::array<int, 256> rg2y, bg2y, ry2cr, by2cb, cr2r, cb2b, cr2g, cb2g;
};

inline int rounded(double v) { return static_cast<int>(std::round(v)); }

inline RuleTables make_rule_tables() {
  RuleTables t{};
  for (int i = 0; i < 256; ++i) {
    const double d = 2.0 * i - 255.0;  // larger of the two differences of index i
    const double c = i - 128.0;
    t.rg2y[i] = rounded(128.0 + 0.299 * d);
    t.bg2y[i] = rounded(128.0 + 0.114 * d);
    t.ry2cr[i] = std::clamp(rounded(128.0 + (0.5 / 0.701) * d), 0, 255);
    t.by2cb[i] = std::clamp(rounded(128.0 + (0.5 / 0.886) * d), 0, 255);
    t.cr2r[i] = rounded(1.402 * c);
    t.cb2b[i] = rounded(1.772 * c);
    t.cr2g[i] = rounded(0.714136 * c);
    t.cb2g[i] = rounded(0.344136 * c);
  }
  return t;
}

inline const RuleTables &rule() {
  static const RuleTables t = make_rule_tables();
  return t;
}

struct Px {
  int a, b, c;
  bool operator==(const Px &) const = default;
};

inline void PrintTo(const Px &p, std::ostream *os) {
  *os << "(" << p.a << ", " << p.b << ", " << p.c << ")";
}

// (R, G, B) -> (Y, Cb, Cr).
inline Px rule_rgb_to_ycbcr(int r, int g, int b) {
  const RuleTables &t = rule();
  auto idx = [](int d) { return (d + 256) / 2; };
  const int y = std::clamp(t.rg2y[idx(r - g)] + t.bg2y[idx(b - g)] + g - 256, 0, 255);
  return {y, t.by2cb[idx(b - y)], t.ry2cr[idx(r - y)]};
}

// (Y, Cb, Cr) -> (R, G, B).
inline Px rule_ycbcr_to_rgb(int y, int cb, int cr) {
  const RuleTables &t = rule();
  return {std::clamp(y + t.cr2r[cr], 0, 255), std::clamp(y - t.cb2g[cb] - t.cr2g[cr], 0, 255),
          std::clamp(y + t.cb2b[cb], 0, 255)};
}

}  // namespace cspace_test

#endif
