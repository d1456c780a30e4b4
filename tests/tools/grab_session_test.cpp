// framefeed-grab's run taken step by step in this process, on the virtual
// camera: the frames it is handed become files and contact-sheet tiles that
// hold exactly the planar converter's pixels (colour) or the luma plane's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <vcam.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <framefeed/cspace.h>
#include <framefeed/framefeed.hpp>

#include "grab_run.hpp"
#include "grab_session.hpp"
#include "vcam_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = 330, kH = 30;  // chroma 165 wide: no vector width divides either
constexpr int kFrames = 3;        // a sheet of 2 x 2 tiles, one of them empty
// Tiles are at most 320 pixels wide: every second sample of every second
// row, with 2 pixels between the tiles and around them.
constexpr int kStep = 2, kTileW = kW / kStep, kTileH = kH / kStep, kGap = 2;

// What a file of frame must hold, interleaved: R, G, B by the planar
// converter for colour, else the luma plane.
std::vector<std::uint8_t> expected_pixels(const framefeed::Frame &frame, bool colour) {
  const framefeed::PlaneView y = frame.luma();
  std::vector<std::uint8_t> out;
  if (!colour) {
    for (int row = 0; row < y.height; ++row) out.insert(out.end(), y.row(row), y.row(row) + kW);
    return out;
  }
  const framefeed::PlaneView cb = frame.cb(), cr = frame.cr();
  std::vector<std::uint8_t> r(kW * kH), g(kW * kH), b(kW * kH);
  EXPECT_EQ(cspace_ycbcr422_to_rgb_u8(r.data(), kW, g.data(), kW, b.data(), kW, y.data, y.pitch,
                                      cb.data, cb.pitch, cr.data, cr.pitch, kW, kH),
            0);
  for (int i = 0; i < kW * kH; ++i) out.insert(out.end(), {r[i], g[i], b[i]});
  return out;
}

class GrabSession : public framefeed_test::VcamTest {
 protected:
  void SetUp() override {
    VcamTest::SetUp();
    char tmpl[] = "/tmp/framefeed-grab-session.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    vcam_set_sensor(-1, 2 * kW, 2 * kH);  // the VCA channel's half is kW x kH
    vcam_ycbcr_clear_accepted();
    vcam_ycbcr_accept(kW, kH, kW, kH);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    VcamTest::TearDown();
  }
  fs::path dir_;
};

TEST_F(GrabSession, FilesAndSheetTilesHoldTheFramesPixels) {
  struct Case {
    const char *name, *device;
    bool colour;
    const char *format;
  };
  const Case cases[] = {{"colour files", "/dev/ycbcr0", true, "png"},
                        {"colour stream", "/dev/ycbcr0", true, "y4m"},
                        {"encoder's luma, rows padded", "/dev/ycbcr0", false, "png"},
                        {"VCA luma", "/dev/vca", false, "png"},
                        {"luma stream", "/dev/vca", false, "y4m"}};
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path where = dir_ / std::to_string(run++);
    grab::Options o;
    o.devices = {c.device};
    o.resolution = std::to_string(kW) + "x" + std::to_string(kH);
    o.colour = c.colour;
    o.frames = kFrames;
    o.format = c.format;
    o.output = (o.format == "y4m" ? where / "stream.y4m" : where / "frames").string();
    o.sheet = (where / "sheet.png").string();
    o.scene = "pattern";  // every pixel its own value, and every frame
    o.writers = 2;
    o.quiet = 2;
    o.report = "json";
    fs::create_directories(where);

    std::vector<std::vector<std::uint8_t>> want;
    {
      grab::Session session(o);
      ASSERT_TRUE(session.prepare());
      ASSERT_TRUE(session.open());
      for (int i = 0; i < kFrames; ++i) {
        auto frame = session.loader(0).load(std::chrono::seconds(10));
        ASSERT_TRUE(frame) << frame.error();
        ASSERT_EQ(frame->width(), kW);
        ASSERT_EQ(frame->height(), kH);
        ASSERT_EQ(frame->has_colour(), c.colour);
        want.push_back(expected_pixels(*frame, c.colour));
        ASSERT_TRUE(session.take(0, std::move(*frame)));
      }
      ASSERT_EQ(session.finish(), 0);
    }
    const int channels = c.colour ? 3 : 1;
    EXPECT_NE(want[0], want[1]) << "the pattern does not move: frames could be mixed up";

    for (int i = 0; o.format == "png" && i < kFrames; ++i) {
      grab_test::Png png;
      ASSERT_TRUE(grab_test::read_png(grab::frame_path(o, "", i), png)) << i;
      EXPECT_EQ(png.channels, channels);
      EXPECT_EQ(png.width, kW);
      EXPECT_EQ(png.height, kH);
      EXPECT_EQ(png.pixels, want[i]) << "frame " << i;
    }

    grab_test::Png sheet;
    ASSERT_TRUE(grab_test::read_png(o.sheet, sheet));
    ASSERT_EQ(sheet.channels, channels);
    ASSERT_EQ(sheet.width, 2 * kTileW + 3 * kGap);
    ASSERT_EQ(sheet.height, 2 * kTileH + 3 * kGap);
    for (int i = 0; i < 4; ++i) {
      const int x0 = kGap + (i % 2) * (kTileW + kGap), y0 = kGap + (i / 2) * (kTileH + kGap);
      int wrong = 0;
      for (int y = 0; y < kTileH; ++y)
        for (int x = 0; x < kTileW; ++x)
          for (int ch = 0; ch < channels; ++ch) {
            const std::size_t at =
                (static_cast<std::size_t>(y) * kStep * kW + x * kStep) * channels;
            const int tile = i < kFrames ? want[i][at + ch] : 0;
            if (sheet.at(x0 + x, y0 + y, ch) != tile) ++wrong;
          }
      EXPECT_EQ(wrong, 0) << "samples of tile " << i << " that differ from frame " << i;
    }
  }
}

}  // namespace
