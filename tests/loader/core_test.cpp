// Loader core: timestamp conversion, device selection, create and delete,
// load and release.
#include <algorithm>
#include <ctime>

#include <qpix.h>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace {

using framefeed_test::driver_calls;
using LoaderCore = framefeed_test::VcamTest;
using Strings = std::vector<std::string>;

struct StampRow {
  int32_t offset_sec, offset_nsec, capture_sec, capture_usec;
  uint64_t timestamp;
};

TEST(Timestamp, ConvertsCaptureTimeInDoublePrecision) {
  const StampRow rows[] = {
      // The exact sum ends in 1,000 but is not representable.
      {0, 0, 1700000000, 1, 1700000000000001024ull},
      {0, 0, 1700000000, 123456, 1700000000123456000ull},
      // Nanoseconds reach 1,000,004,000 and are normalised.
      {0, 999999000, 10, 5, 11000004000ull},
      {0, 0, 10, 999999, 10999999000ull},
  };
  for (const StampRow &r : rows) {
    EXPECT_EQ(ldr_clock::stamp({r.offset_sec, r.offset_nsec}, r.capture_sec, r.capture_usec),
              r.timestamp)
        << r.offset_sec << " s " << r.offset_nsec << " ns + " << r.capture_sec << " s "
        << r.capture_usec << " us";
  }
}

TEST(Timestamp, OffsetUpdatesOnlyWhenRealtimeIsLater) {
  ldr_clock::offset off{0, 0};
  EXPECT_TRUE(ldr_clock::update_offset(100, 900000000, 1700000000, 100000000, &off));
  EXPECT_EQ(off.sec, 1699999899);
  EXPECT_EQ(off.nsec, 200000000);

  ldr_clock::offset kept{7, 8};
  EXPECT_FALSE(ldr_clock::update_offset(100, 5, 100, 5, &kept));  // equal
  EXPECT_FALSE(ldr_clock::update_offset(100, 5, 100, 4, &kept));  // earlier nanoseconds
  EXPECT_FALSE(ldr_clock::update_offset(101, 0, 100, 9, &kept));  // earlier seconds
  EXPECT_EQ(kept.sec, 7);
  EXPECT_EQ(kept.nsec, 8);

  EXPECT_TRUE(ldr_clock::update_offset(100, 5, 100, 6, &kept));  // later by 1 ns
  EXPECT_EQ(kept.sec, 0);
  EXPECT_EQ(kept.nsec, 1);
}

// Realtime minus monotonic offset, measured the way a load measures it.
ldr_clock::offset measured_offset() {
  timespec mono{}, real{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_REALTIME, &real);
  ldr_clock::offset off{0, 0};
  ldr_clock::update_offset(static_cast<int32_t>(mono.tv_sec), static_cast<int32_t>(mono.tv_nsec),
                           static_cast<int32_t>(real.tv_sec), static_cast<int32_t>(real.tv_nsec),
                           &off);
  return off;
}

// Every kind of frame is stamped with the driver's capture time (from the
// record of its own path) plus the offset measured during the load; the
// descriptor's scale is the loader's on the YCbCr path and 0 on the VCA path.
TEST_F(LoaderCore, LoadStampsEveryPathWithTheMeasuredOffset) {
  struct Row {
    const char *device, *resolution;
    int32_t scale;  // expected in the descriptor
  };
  // The encoder device refuses 160x120 and accepts it doubled once.
  const Row rows[] = {
      {"/dev/vca", "320x240", 0}, {"/dev/vca", "320x240@", 0}, {"/dev/ycbcr", "160x120", 1}};
  vcam_set_capture_time(1, 1000, 250000);
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.device) + " " + r.resolution);
    ldr_loader *l = ldr_create(r.device, r.resolution, 0);
    ASSERT_NE(l, nullptr);
    ldr_image img{};
    const uint64_t before = ldr_clock::stamp(measured_offset(), 1000, 250000);
    ASSERT_EQ(ldr_load(l, &img), 1);
    const uint64_t after = ldr_clock::stamp(measured_offset(), 1000, 250000);
    // The two clocks run at the same rate: the offsets measured around the
    // load differ by the time between two readings, far below a millisecond.
    EXPECT_GE(img.timestamp + 1000000, std::min(before, after)) << img.timestamp;
    EXPECT_LE(img.timestamp, std::max(before, after) + 1000000) << img.timestamp;
    EXPECT_EQ(img.scale, r.scale);
    EXPECT_EQ(img.aux_a, 1u);
    EXPECT_EQ(img.aux_b, 0u);
    if (l->device_kind == LDR_DEVICE_VCA) {
      EXPECT_EQ(l->scale, 2);  // yet 0 in the descriptor
    }
    EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);
    ldr_delete(l);
  }
}

TEST_F(LoaderCore, InitAndTerminateForwardTheirResults) {
  EXPECT_EQ(ldr_init(), 0);
  EXPECT_EQ(ldr_terminate(), 0);
  // The stand-in refuses a terminate without its initialize; the loader
  // hands that on unchanged.
  EXPECT_EQ(ldr_terminate(), -1);
}

TEST_F(LoaderCore, NullArgumentsFailSilently) {
  EXPECT_EQ(ldr_create(nullptr, "320x240", 0), nullptr);
  EXPECT_EQ(ldr_create("/dev/vca", nullptr, 0), nullptr);
  ldr_delete(nullptr);
  EXPECT_EQ(ldr_load(nullptr, nullptr), 0);
  EXPECT_TRUE(log_.messages().empty());
  EXPECT_EQ(vcam_event_count(), 0u);
}

TEST_F(LoaderCore, DeviceSelectionByPrefix) {
  EXPECT_EQ(ldr_create("/dev/video0", "320x240", 0), nullptr);
  auto msgs = log_.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].level, 1);
  EXPECT_EQ(msgs[0].function, "get_device");
  EXPECT_EQ(msgs[0].text, "dev /dev/video0");

  log_.clear();
  EXPECT_EQ(ldr_create("/dev/vc", "320x240", 0), nullptr);  // shorter than the prefix
  EXPECT_EQ(log_.messages().size(), 1u);

  // The prefix selects the VCA back end, which refuses the full name without
  // opening anything; no descriptor is closed.
  log_.clear();
  EXPECT_EQ(ldr_create("/dev/vcaXYZ", "320x240", 0), nullptr);
  msgs = log_.messages();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_TRUE(log_.has(1, "get_device", "VCA Device"));
  EXPECT_EQ(msgs[2].level, -2);
  EXPECT_EQ(msgs[2].function, "ldr_create");
  EXPECT_EQ(msgs[2].text, "Failed to init device /dev/vcaXYZ");
  EXPECT_TRUE(driver_calls().empty());
}

TEST_F(LoaderCore, YcbcrPrefixHandsTheNameOnUnchanged) {
  ldr_loader *l = ldr_create("/dev/ycbcr1", "640x480", 0);
  EXPECT_TRUE(log_.has(1, "get_device", "YCBCR Device"));
  ASSERT_FALSE(driver_calls().empty());
  EXPECT_EQ(driver_calls()[0], "open /dev/ycbcr1");
  ldr_delete(l);
}

TEST_F(LoaderCore, ColourIsCutToItsLowByte) {
  ldr_loader *l = ldr_create("/dev/vca", "320x240", 256);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->params.colour, 0);
  ldr_delete(l);
  l = ldr_create("/dev/vca", "320x240", 257);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->params.colour, 1);
  ldr_delete(l);
}

TEST_F(LoaderCore, LoadWithNullImageDoesNotDecode) {
  ldr_loader *l = ldr_create("/dev/vca", "320x240", 0);
  ASSERT_NE(l, nullptr);
  vcam_events_clear();
  EXPECT_EQ(ldr_load(l, nullptr), 0);
  EXPECT_TRUE(driver_calls().empty());
  ldr_delete(l);
}

TEST_F(LoaderCore, FailedDecodeKeepsPresetSizeAndStride) {
  ldr_loader *l = ldr_create("/dev/vca", "100x75", 0);  // 160x120 delivered
  ASSERT_NE(l, nullptr);
  ldr_image img{};
  img.timestamp = 42;
  vcam_fail_select(1, EIO);
  EXPECT_EQ(ldr_load(l, &img), 0);
  EXPECT_EQ(img.width, 160);
  EXPECT_EQ(img.height, 120);
  EXPECT_EQ(img.stride, qpix_align(160));
  EXPECT_EQ(img.timestamp, 42u);
  ldr_delete(l);
}

TEST_F(LoaderCore, ReleaseWithoutLoaderFreesCopiedBuffer) {
  ldr_loader *l = ldr_create("/dev/vca", "320x240", 0);
  ASSERT_NE(l, nullptr);
  ldr_image img{};
  ASSERT_EQ(ldr_load(l, &img), 1);
  EXPECT_EQ(qpix_debug_outstanding(), outstanding_ + 1);
  ldr_delete(l);
  // A copied frame outlives its loader.
  EXPECT_EQ(ldr_image_release(nullptr, img.data[0]), 1);
}

// Copied frames of the YCbCr path go to the raster-memory library, one call
// per plane, with or without their loader.
TEST_F(LoaderCore, YcbcrPlanesReleasedThroughRasterMemory) {
  ldr_loader *l = ldr_create("/dev/ycbcr", "640x480", 1);
  ASSERT_NE(l, nullptr);
  ldr_image img{};
  ASSERT_EQ(ldr_load(l, &img), 1);
  ASSERT_NE(img.data[1], nullptr);
  ASSERT_NE(img.data[2], nullptr);
  EXPECT_EQ(qpix_debug_outstanding(), outstanding_ + 3);
  vcam_events_clear();
  EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);
  EXPECT_EQ(ldr_image_release(l, img.data[1]), 1);
  EXPECT_TRUE(driver_calls().empty());
  ldr_delete(l);
  EXPECT_EQ(ldr_image_release(nullptr, img.data[2]), 1);
}

TEST_F(LoaderCore, DeleteTearsDownOnce) {
  ldr_loader *l = ldr_create("/dev/vca", "320x240", 0);
  ASSERT_NE(l, nullptr);
  vcam_events_clear();
  ldr_delete(l);
  EXPECT_EQ(driver_calls(), (Strings{"munmap 76928", "VCA_REMOVE", "close"}));
}

TEST_F(LoaderCore, LevelsBelowMessagesSuppressThem) {
  logger_level = 0;
  ldr_loader *l = ldr_create("/dev/vca", "400x300", 0);
  ASSERT_NE(l, nullptr);
  ldr_delete(l);
  const auto warnings = log_.messages();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, 0);
  EXPECT_EQ(warnings[0].function, "ldr_get_scale");
  log_.clear();

  logger_level = -3;
  logger_backtrace = 1;
  EXPECT_EQ(ldr_create("/dev/vca", "", 0), nullptr);
  logger_backtrace = 0;
  EXPECT_TRUE(log_.messages().empty());

  logger_level = -2;
  EXPECT_EQ(ldr_create("/dev/vca", "", 0), nullptr);
  const auto errors = log_.messages();
  ASSERT_EQ(errors.size(), 3u);  // the scale step's error, the scale error, the create error
  for (const auto &m : errors) EXPECT_EQ(m.level, -2) << m.text;
}

}  // namespace
