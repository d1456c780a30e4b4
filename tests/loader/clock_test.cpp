// Stamps of whole loads with the clocks set by the test: the offset measured
// in a load is the one its frame is stamped with; a realtime reading not
// later than the monotonic one leaves the process-wide offset as it was, and
// the load uses that stored offset.
//
// This executable defines clock_gettime itself; it takes the place of libc's
// in the whole process, the loader's calls included. Unless a test sets the
// clocks, it answers from libc.
#include <dlfcn.h>
#include <time.h>

#include <atomic>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace {

using ClockFn = int (*)(clockid_t, timespec *);

std::atomic<bool> g_set{false};
timespec g_mono{}, g_real{};

ClockFn libc_clock() {
  static const ClockFn fn = reinterpret_cast<ClockFn>(dlsym(RTLD_NEXT, "clock_gettime"));
  return fn;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec *ts) {
  if (g_set.load() && (id == CLOCK_MONOTONIC || id == CLOCK_REALTIME)) {
    *ts = id == CLOCK_MONOTONIC ? g_mono : g_real;
    return 0;
  }
  return libc_clock()(id, ts);
}

namespace {

using framefeed_test::VcamTest;

class ClockTest : public VcamTest {
 protected:
  void TearDown() override {
    g_set = false;
    VcamTest::TearDown();
  }
  static void set_clocks(timespec mono, timespec real) {
    g_mono = mono;
    g_real = real;
    g_set = true;
  }
  // One frame's timestamp, with the driver's capture time 1000.25 s.
  static uint64_t load_one(const char *device, const char *resolution) {
    ldr_loader *l = ldr_create(device, resolution, 0);
    EXPECT_NE(l, nullptr);
    if (!l) return 0;
    ldr_image img{};
    EXPECT_EQ(ldr_load(l, &img), 1);
    EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);
    ldr_delete(l);
    return img.timestamp;
  }
};

TEST_F(ClockTest, LoadsUseTheMeasuredOrTheStoredOffset) {
  vcam_set_capture_time(1, 1000, 250000);
  const uint64_t first = ldr_clock::stamp({1699999899, 200000000}, 1000, 250000);
  const uint64_t second = ldr_clock::stamp({100, 500000000}, 1000, 250000);
  ASSERT_NE(first, second);
  struct Step {
    const char *what;
    timespec mono, real;
    uint64_t timestamp;
  };
  const Step steps[] = {
      {"realtime later: offset measured", {100, 900000000}, {1700000000, 100000000}, first},
      {"realtime earlier: stored offset", {5000, 0}, {4000, 0}, first},
      {"realtime equal: stored offset", {4000, 7}, {4000, 7}, first},
      {"realtime later again: new offset", {100, 0}, {200, 500000000}, second},
  };
  // The offset is shared by every loader and both back ends.
  for (const char *resolution : {"320x240", "320x240@"}) {
    for (const Step &s : steps) {
      SCOPED_TRACE(std::string(resolution) + ": " + s.what);
      set_clocks(s.mono, s.real);
      EXPECT_EQ(load_one("/dev/vca", resolution), s.timestamp);
    }
  }
  set_clocks({5000, 0}, {4000, 0});
  EXPECT_EQ(load_one("/dev/ycbcr", "640x480"), second);
}

}  // namespace
