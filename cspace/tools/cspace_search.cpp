// cspace_search [TABLE...]: searches fixed-point forms of the colour-space
// lookup tables, the shapes that cspace_constants.h documents, and prints
// the first solution of each shape for each table (all eight tables when
// none is named) in the syntax of that header. A development program, not
// installed: a new vector row that needs a table in another shape adds its
// shape here, runs the search, copies the constants into
// cspace_constants.h beside their table and adds a case to the constants
// test (tests/cspace).
//
// Entries are checked exactly, all 256 of them, evaluated as the
// instructions do (floor shifts, 16-bit lanes); a shape with no solution
// prints "none".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framefeed/cspace.h"

namespace {

std::int64_t floor_shift(std::int64_t v, int s) { return v >= 0 ? v >> s : -((-v - 1) >> s) - 1; }
std::int64_t clamp8(std::int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

struct Table {
  const char *name;
  int entry[256];
  double slope;  // per index step: the table's rule
  bool forward;  // indexed by a halved difference (entries clamped where chroma)
  bool clamped;  // forward chroma
  bool negated;  // the green tables, given as negative terms
};

template <typename T>
Table make(const char *name, const T (&t)[256], double slope, bool forward, bool clamped,
           bool negated) {
  Table out{name, {}, slope, forward, clamped, negated};
  for (int i = 0; i < 256; ++i) out.entry[i] = t[i];
  return out;
}

// The value a form must give at index x: the entry, negated for the green
// tables.
int target(const Table &t, int x) { return t.negated ? -t.entry[x] : t.entry[x]; }

// Affine: ((k (x - c) + r) >> 15) + d, clamped where the table is. The
// rows take the forward tables with r = 0 (a floor multiply) and any centre
// and offset, the inverse ones centred on 128 with r = 16384 (a rounding
// multiply) and no offset. The smallest centre first, then the slope
// nearest the rule's.
void affine(const Table &t) {
  const double slope = t.negated ? -t.slope : t.slope;
  const int k0 = static_cast<int>(std::lround(slope * 32768));
  const int r = t.forward ? 0 : 16384;
  for (int c = t.forward ? 0 : 128; c < (t.forward ? 256 : 129); ++c) {
    for (int dk = 0; dk <= 256; ++dk) {
      for (int k : {k0 - dk, k0 + dk}) {
        const std::int64_t d =
            t.forward ? target(t, 128) - floor_shift(std::int64_t{k} * (128 - c) + r, 15) : 0;
        bool ok = true;
        for (int x = 0; x < 256 && ok; ++x) {
          std::int64_t v = floor_shift(std::int64_t{k} * (x - c) + r, 15) + d;
          if (t.clamped) v = clamp8(v);
          ok = v == target(t, x);
        }
        if (ok) {
          std::printf("  constexpr Affine %s{%d, %d, %d, %lld, %s};\n", t.name, c, k, r,
                      static_cast<long long>(d), t.negated ? "true" : "false");
          return;
        }
      }
    }
  }
  std::printf("  affine %s: none\n", t.name);
}

// Over (luma): (((i + 256 h) f) >> 16) + d, unsigned 16-bit lanes. Both
// luma tables take one h, so that one constant widens both indices: h is
// given (only_h), or every h is tried.
bool over_at(const Table &t, int h, int f, std::int64_t *d_out) {
  auto at = [&](int i) {
    return static_cast<std::int64_t>((static_cast<std::uint32_t>(i + 256 * h) * f) >> 16);
  };
  const std::int64_t d = t.entry[0] - at(0);
  for (int i = 0; i < 256; ++i)
    if (at(i) + d != t.entry[i]) return false;
  if (d_out) *d_out = d;
  return true;
}

int over_f(const Table &t, int h) {
  const int f0 = static_cast<int>(std::lround(t.slope * 65536));
  for (int df = 0; df <= 64; ++df)
    for (int f : {f0 - df, f0 + df})
      if (f >= 0 && f <= 65535 && over_at(t, h, f, nullptr)) return f;
  return -1;
}

void over(const Table &t, int only_h) {
  for (int h = only_h < 0 ? 0 : only_h; h < (only_h < 0 ? 256 : only_h + 1); ++h) {
    const int f = over_f(t, h);
    std::int64_t d = 0;
    if (f >= 0 && over_at(t, h, f, &d)) {
      std::printf("  constexpr OverForm %s_over{%d, %d, %lld};\n", t.name, h, f,
                  static_cast<long long>(d));
      return;
    }
  }
  std::printf("  over %s: none\n", t.name);
}

// Under (forward chroma): clamp((((256 i + l) f) >> (16 + s)) - m).
void under(const Table &t) {
  for (int s = 0; s < 8; ++s) {
    const int f0 = static_cast<int>(std::lround(t.slope * (1 << (8 + s))));
    for (int l = 0; l < 256; ++l) {
      for (int f = f0 - 32; f <= f0 + 32; ++f) {
        if (f < 0 || f > 65535) continue;
        auto at = [&](int i) {
          return static_cast<std::int64_t>((static_cast<std::uint32_t>(256 * i + l) * f) >>
                                           (16 + s));
        };
        const std::int64_t m = at(128) - t.entry[128];
        bool ok = true;
        for (int i = 0; i < 256 && ok; ++i) ok = clamp8(at(i) - m) == t.entry[i];
        if (ok) {
          std::printf("  constexpr UnderForm %s_under{%d, %d, %d, %lld};\n", t.name, l, f, s,
                      static_cast<long long>(m));
          return;
        }
      }
    }
  }
  std::printf("  under %s: none\n", t.name);
}

// Sse2 (inverse): ((((256 X + l) f) >> 16) + a) >> s, X = c - 128, signed
// 16-bit lanes. Cr's and Cb's two tables must share their l: every l that
// serves this table is tried in order, and the first is printed with the
// count of the others.
bool sse2_at(const Table &t, int l, int f, int a, int s) {
  for (int c = 0; c < 256; ++c) {
    const std::int16_t x = static_cast<std::int16_t>(256 * (c - 128) + l);
    if (floor_shift(floor_shift(std::int64_t{x} * f, 16) + a, s) != target(t, c)) return false;
  }
  return true;
}

void sse2(const Table &t, int only_l) {
  const double slope = t.negated ? -t.slope : t.slope;
  for (int s = 0; s < 8; ++s) {
    const int f0 = static_cast<int>(std::lround(slope * (1 << (8 + s))));
    if (f0 > 32767 || f0 < -32768) break;
    for (int l = only_l < 0 ? 0 : only_l; l < (only_l < 0 ? 256 : only_l + 1); ++l) {
      for (int f = f0 - 32; f <= f0 + 32; ++f) {
        for (int a = 0; a <= (1 << s) * 2; ++a) {
          if (sse2_at(t, l, f, a, s)) {
            std::printf("  constexpr Sse2Form %s_sse2{%d, %d, %d, %d};\n", t.name, l, f, a, s);
            return;
          }
        }
      }
    }
  }
  std::printf("  sse2 %s%s: none\n", t.name, only_l < 0 ? "" : " at the shared low byte");
}

// Whether the Sse2 shape serves table t at low byte l, with a = 0 when
// plain (R and B then need no rounding add).
bool sse2_serves(const Table &t, int l, bool plain) {
  const double slope = t.negated ? -t.slope : t.slope;
  for (int s = 0; s < 8; ++s) {
    const int f0 = static_cast<int>(std::lround(slope * (1 << (8 + s))));
    if (f0 > 32767 || f0 < -32768) break;
    for (int f = f0 - 32; f <= f0 + 32; ++f)
      for (int a = 0; a <= (plain ? 0 : (1 << s) * 2); ++a)
        if (sse2_at(t, l, f, a, s)) return true;
  }
  return false;
}

// The first low byte that serves both tables of one sample in the Sse2
// shape, the R or B table without a rounding add; -1 when none does.
int shared_sse2_low(const Table &plain, const Table &green) {
  for (int l = 0; l < 256; ++l)
    if (sse2_serves(plain, l, true) && sse2_serves(green, l, false)) return l;
  return -1;
}

// The first high byte that serves both luma tables in the Over shape.
int shared_over_high(const Table &a, const Table &b) {
  for (int h = 0; h < 256; ++h)
    if (over_f(a, h) >= 0 && over_f(b, h) >= 0) return h;
  return -1;
}

// Byte (forward chroma, slope above 1): clamp(i + ((m s + a) >> 8)),
// s = i - 128, the term within a signed byte.
void byte(const Table &t) {
  const int m0 = static_cast<int>(std::lround((t.slope - 1) * 256));
  for (int dm = 0; dm <= 8; ++dm) {
    for (int m : {m0 - dm, m0 + dm}) {
      if (m < -128 || m > 127) continue;
      for (int a = -32768; a < 32768; ++a) {
        bool ok = true;
        for (int i = 0; i < 256 && ok; ++i) {
          const std::int64_t term = floor_shift(std::int64_t{m} * (i - 128) + a, 8);
          ok = term >= -128 && term <= 127 && clamp8(i + term) == t.entry[i];
        }
        if (ok) {
          std::printf("  constexpr ByteForm %s_byte{%d, %d};\n", t.name, m, a);
          return;
        }
      }
    }
  }
  std::printf("  byte %s: none\n", t.name);
}

}  // namespace

int main(int argc, char **argv) {
  // Slopes per index step: forward tables step 2 in the difference.
  const std::vector<Table> tables = {
      make("rg2y", cspace_lut_rg2y, 2 * 0.299, true, false, false),
      make("bg2y", cspace_lut_bg2y, 2 * 0.114, true, false, false),
      make("ry2cr", cspace_lut_ry2cr, 2 * 0.5 / 0.701, true, true, false),
      make("by2cb", cspace_lut_by2cb, 2 * 0.5 / 0.886, true, true, false),
      make("cr2r", cspace_lut_cr2r, 1.402, false, false, false),
      make("cb2b", cspace_lut_cb2b, 1.772, false, false, false),
      make("cr2g", cspace_lut_cr2g, 0.714136, false, false, true),
      make("cb2g", cspace_lut_cb2g, 0.344136, false, false, true),
  };
  auto wanted = [&](const char *name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], name) == 0) return true;
    return false;
  };
  const int high_y = shared_over_high(tables[0], tables[1]);
  const int low_cr = shared_sse2_low(tables[4], tables[6]);
  const int low_cb = shared_sse2_low(tables[5], tables[7]);
  for (const Table &t : tables) {
    if (!wanted(t.name)) continue;
    std::printf("// cspace_lut_%s\n", t.name);
    affine(t);
    if (t.forward && !t.clamped) {
      std::printf("  // the high byte shared by both luma tables: %d\n", high_y);
      over(t, high_y);
    }
    if (t.clamped) {
      under(t);
      byte(t);
    }
    if (!t.forward) {
      const bool cr = std::strncmp(t.name, "cr", 2) == 0;
      std::printf("  // the low byte shared by both %s tables: %d\n", cr ? "Cr" : "Cb",
                  cr ? low_cr : low_cb);
      sse2(t, cr ? low_cr : low_cb);
    }
  }
  return 0;
}
