// Full frames through the unpack rows this process chose (FRAMEFEED_SIMD is
// honoured), done as a capture does them: the planes allocated with
// qpix_malloc, filled, and given back. Each frame runs between calls of
// frame_begin and frame_end, so that an instruction counter can measure one
// frame; the last frame is checked against the reference rows.
//
//   cspace_unpack_frames luma|colour WIDTH HEIGHT FRAMES
//
// Exit status 0 when the last frame matched, 1 when it did not, 2 on a
// usage error, 3 when the variant was refused or memory ran out.
#include <qpix.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cspace_rows.h"

namespace fc = framefeed::cspace;

extern "C" {
// The markers: calls the compiler must keep, at addresses that the counter
// reads from the (non-PIE) executable.
__attribute__((noinline)) void frame_begin() { __asm__ volatile("" ::: "memory"); }
__attribute__((noinline)) void frame_end() { __asm__ volatile("" ::: "memory"); }
}

namespace {

struct Planes {
  uint8_t *y = nullptr, *cb = nullptr, *cr = nullptr;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5 || (std::strcmp(argv[1], "luma") != 0 && std::strcmp(argv[1], "colour") != 0)) {
    std::fprintf(stderr, "usage: %s luma|colour WIDTH HEIGHT FRAMES\n", argv[0]);
    return 2;
  }
  const bool colour = std::strcmp(argv[1], "colour") == 0;
  const int32_t w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  const int frames = std::atoi(argv[4]);
  if (w <= 0 || h <= 0 || frames <= 0 || (colour && w % 2 != 0)) {
    std::fprintf(stderr, "%s: positive sizes and frames, an even width for colour\n", argv[0]);
    return 2;
  }
  const fc::RowSet *rows = fc::active_rows();
  if (!rows) return 3;  // the reason is on stderr already

  std::vector<uint8_t> src(2 * static_cast<size_t>(w) * h);
  uint32_t seed = 1;
  for (uint8_t &b : src) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  const int32_t ys = qpix_align(w), cs = qpix_align(w / 2);
  const size_t y_size = static_cast<size_t>(ys) * h, c_size = static_cast<size_t>(cs) * h;

  Planes p;
  for (int f = 0; f < frames; ++f) {
    if (p.y) {
      qpix_free(p.y);
      qpix_free(p.cb);
      qpix_free(p.cr);
    }
    frame_begin();
    p.y = static_cast<uint8_t *>(qpix_malloc(y_size, 0));
    if (colour) {
      p.cb = static_cast<uint8_t *>(qpix_malloc(c_size, 0));
      p.cr = static_cast<uint8_t *>(qpix_malloc(c_size, 0));
      if (p.y && p.cb && p.cr)
        fc::unpack_colour_image(rows, p.y, ys, p.cb, p.cr, cs, src.data(), w, h);
    } else if (p.y) {
      fc::unpack_luma_image(rows, p.y, ys, src.data(), w, h);
    }
    frame_end();
    if (!p.y || (colour && (!p.cb || !p.cr))) return 3;
  }

  std::vector<uint8_t> y(y_size), cb(c_size), cr(c_size);
  const fc::RowSet *plain = fc::rows_for(framefeed::simd::Variant::scalar);
  if (colour)
    fc::unpack_colour_image(plain, y.data(), ys, cb.data(), cr.data(), cs, src.data(), w, h);
  else
    fc::unpack_luma_image(plain, y.data(), ys, src.data(), w, h);
  bool same = true;
  for (int32_t r = 0; r < h; ++r) {
    same = same && std::memcmp(p.y + r * ys, y.data() + r * ys, static_cast<size_t>(w)) == 0;
    if (colour) {
      same =
          same && std::memcmp(p.cb + r * cs, cb.data() + r * cs, static_cast<size_t>(w / 2)) == 0;
      same =
          same && std::memcmp(p.cr + r * cs, cr.data() + r * cs, static_cast<size_t>(w / 2)) == 0;
    }
  }
  qpix_free(p.y);
  qpix_free(p.cb);
  qpix_free(p.cr);
  std::printf("%s %dx%d, %d frames: %s\n", argv[1], w, h, frames, same ? "exact" : "DIFFERENT");
  return same ? 0 : 1;
}
