// The moving test pattern, rendered by the scene code itself (compiled into
// this test): every frame keeps the bytes it has always had, which the
// other suites, the tools' tests and recorded clips compare against, at
// sizes where its parts meet the frame's edges and each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vcam_scene.h"

namespace {

std::uint64_t fnv1a(const std::vector<std::uint8_t> &bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

struct Case {
  int width, height;
  std::uint32_t seq;
  std::uint64_t luma, ycbcr;  // FNV-1a of the frame's bytes
};

// clang-format off
const Case kCases[] = {
    {1920, 1080, 0, 0x935f0097f1ae4f22ull, 0x206c6d41373468f0ull},
    {1920, 1080, 1, 0xf417424482c7a2e7ull, 0x427b218255916afdull},
    // six digits
    {1920, 1080, 123456, 0xee8554d62ee640faull, 0x6877c673c0511140ull},
    // the square near the right edge
    {1920, 1080, 28, 0xfdda9c3d74b4a832ull, 0xd5c7243add6f8300ull},
    // the square's edges at odd columns: chroma of both sides
    {1000, 500, 1, 0xa22af5834894282bull, 0xead0054bc83a570dull},
    // odd width: the last group holds one pixel
    {641, 481, 7, 0x550e1ed23d5150a2ull, 0xf2589b75997ea74eull},
    // the square wrapped
    {640, 480, 30, 0x82b6bb05f7b5d0e8ull, 0xbfebb964a59b0758ull},
    // the square meets the frame number's box
    {64, 30, 0, 0x27a384c0f3717f04ull, 0xc793364b55d21808ull},
    {64, 30, 2, 0x3a9bad284299c293ull, 0xb7792ce722018ef5ull},
    // the box wider than the frame
    {100, 7, 4294967295u, 0xf2db4ba6d3ca8e57ull, 0x897bac89a0733cc5ull},
    {33, 17, 5, 0x97d33819d3db4b3dull, 0xdf0952abb9997053ull},
    {3, 2, 1, 0x708537aad943f66full, 0x150913cc41d860fdull},
    {2, 1, 3, 0x0a99c907b6f64763ull, 0x7bd174abf623b5edull},
    {1, 1, 0, 0xaf64724c8602eb6eull, 0x09e5c907b65d72e0ull},
};
// clang-format on

TEST(Pattern, FramesKeepTheirBytes) {
  for (const Case &c : kCases) {
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(c.width) * c.height);
    std::vector<std::uint8_t> ycbcr(2 * luma.size());
    const vcam::Shown shown{nullptr, c.seq, vcam::Fit::crop};
    vcam::render_luma(shown, c.width, c.height, luma.data(), static_cast<std::size_t>(c.width));
    vcam::render_ycbcr422(shown, c.width, c.height, ycbcr.data());
    EXPECT_EQ(fnv1a(luma), c.luma) << c.width << "x" << c.height << " frame " << c.seq;
    EXPECT_EQ(fnv1a(ycbcr), c.ycbcr) << c.width << "x" << c.height << " frame " << c.seq;
  }
}

// The luma rows keep the gaps of a wider stride, and the colour frame's Y
// samples (every second byte) are the luma frame's.
TEST(Pattern, LumaAtAStrideIsTheColourFramesY) {
  for (const Case &c : kCases) {
    const std::size_t stride = static_cast<std::size_t>(c.width) + 5;
    std::vector<std::uint8_t> luma(stride * c.height, 0xa5);
    std::vector<std::uint8_t> ycbcr(2 * static_cast<std::size_t>(c.width) * c.height);
    const vcam::Shown shown{nullptr, c.seq, vcam::Fit::crop};
    vcam::render_luma(shown, c.width, c.height, luma.data(), stride);
    vcam::render_ycbcr422(shown, c.width, c.height, ycbcr.data());
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
      const std::uint8_t *row = luma.data() + y * stride;
      for (int x = 0; x < c.width; ++x)
        wrong += row[x] != ycbcr[2 * (static_cast<std::size_t>(y) * c.width + x) + 1];
      for (std::size_t x = c.width; x < stride; ++x) wrong += row[x] != 0xa5;
    }
    EXPECT_EQ(wrong, 0) << c.width << "x" << c.height << " frame " << c.seq;
  }
}

}  // namespace
