// Where each frame stands and what a loader is: sequence numbers and missed
// frames from the capture times, the delay of each frame, the totals, the
// loader's description, the kind of device names, and the rule by which the
// records grow.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "framefeed/loader.h"
#include "ldr_log.h"
#include "ldr_meta.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace {

using Meta = framefeed_test::VcamTest;

void release_all(ldr_loader *l, ldr_image &img) {
  for (uint8_t *plane : img.data)
    if (plane) {
      EXPECT_EQ(ldr_image_release(l, plane), 1);
    }
}

ldr_frame_meta frame_meta(const ldr_loader *l) {
  ldr_frame_meta m{};
  m.size = sizeof m;
  EXPECT_EQ(ldr_frame_meta_get(l, &m), 1);
  return m;
}

ldr_stats stats_of(const ldr_loader *l) {
  ldr_stats s{};
  s.size = sizeof s;
  EXPECT_EQ(ldr_stats_get(l, &s), 1);
  return s;
}

// The kind of every form of name against what ldr_create does with it: a
// kind exactly when ldr_create gets as far as opening a device.
TEST_F(Meta, DeviceKindAgreesWithCreate) {
  struct Case {
    const char *name;
    unsigned kind;
  };
  const Case cases[] = {
      {"/dev/vca", LDR_DEVICE_VCA},
      {"/dev/vca_camera_00", LDR_DEVICE_VCA},
      {"/dev/vca_camera_03", LDR_DEVICE_VCA},
      {"/dev/vcaXXXXXXXXXa", LDR_DEVICE_VCA},  // a non-digit last: camera 0
      {"/dev/vca_camera_0-", LDR_DEVICE_VCA},
      {"/dev/vca_camera_04", 0},
      {"/dev/vca_camera_09", 0},
      {"/dev/vcaa", 0},
      {"/dev/vca1", 0},
      {"/dev/vca_camera_0", 0},    // 17 characters
      {"/dev/vca_camera_000", 0},  // 19
      {"/dev/ycbcr", LDR_DEVICE_YCBCR},
      {"/dev/ycbcr0", LDR_DEVICE_YCBCR},
      {"/dev/ycbcr/anything", LDR_DEVICE_YCBCR},
      {"/dev/video0", 0},
      {"/dev/vc", 0},
      {"/dev/VCA", 0},
      {"", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(ldr_device_kind(c.name), c.kind);
    if (c.kind == 0) {
      EXPECT_EQ(errno, ENODEV);
    }
    vcam_events_clear();
    ldr_loader *l = ldr_create(c.name, "320x240", 0);
    // The virtual camera serves every name the kind accepts, so creation
    // succeeds exactly for them; the refused ones open nothing.
    bool opened = false;
    for (const vcam_event &e : framefeed_test::events()) opened = opened || e.kind == VCAM_EV_OPEN;
    EXPECT_EQ(l != nullptr, c.kind != 0);
    EXPECT_EQ(opened, c.kind != 0);
    ldr_info info{};
    info.size = sizeof info;
    if (l) {
      ASSERT_EQ(ldr_info_get(l, &info), 1);
      EXPECT_EQ(info.device, c.kind);
    }
    ldr_delete(l);
  }
  errno = 0;
  EXPECT_EQ(ldr_device_kind(nullptr), 0u);
  EXPECT_EQ(errno, EINVAL);
}

// What a loader is, for every mode.
TEST_F(Meta, InfoDescribesTheLoader) {
  struct Case {
    const char *device, *resolution;
    unsigned colour;
    ldr_info want;
  };
  const Case cases[] = {
      {"/dev/vca", "320x240", 0, {0, LDR_DEVICE_VCA, 0, 0, 0, 320, 240, 320, 0}},
      {"/dev/vca", "320x240@", 0, {0, LDR_DEVICE_VCA, 0, 1, 0, 320, 240, 320, 0}},
      {"/dev/vca", "300x225!", 0, {0, LDR_DEVICE_VCA, 0, 0, 1, 300, 225, 304, 0}},
      {"/dev/vca", "300x225!@", 0, {0, LDR_DEVICE_VCA, 0, 1, 1, 300, 225, 300, 0}},
      {"/dev/ycbcr", "640x480", 0, {0, LDR_DEVICE_YCBCR, 0, 0, 0, 640, 480, 640, 0}},
      {"/dev/ycbcr", "640x480", 1, {0, LDR_DEVICE_YCBCR, 1, 0, 0, 640, 480, 640, 0}},
      {"/dev/ycbcr", "160x120", 1, {0, LDR_DEVICE_YCBCR, 1, 0, 0, 320, 240, 320, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.resolution + (c.colour ? " colour" : ""));
    ldr_loader *l = ldr_create(c.device, c.resolution, c.colour);
    ASSERT_NE(l, nullptr);
    ldr_info info{};
    info.size = sizeof info;
    ASSERT_EQ(ldr_info_get(l, &info), 1);
    EXPECT_EQ(info.size, sizeof info);
    EXPECT_EQ(info.device, c.want.device);
    EXPECT_EQ(info.colour, c.want.colour);
    EXPECT_EQ(info.passthrough, c.want.passthrough);
    EXPECT_EQ(info.prescaler, c.want.prescaler);
    // The first frame's descriptor says the same.
    ldr_image img{};
    ASSERT_EQ(ldr_load(l, &img), 1);
    EXPECT_EQ(info.width, img.width);
    EXPECT_EQ(info.height, img.height);
    EXPECT_EQ(info.stride, img.stride);
    EXPECT_EQ(info.scale, img.scale);
    EXPECT_EQ(info.width, c.want.width);
    EXPECT_EQ(info.height, c.want.height);
    EXPECT_EQ(info.scale, c.want.scale);
    EXPECT_EQ(info.colour != 0, img.data[1] != nullptr);
    release_all(l, img);
    ldr_delete(l);
  }
}

// The interval estimate on its own, gap by gap: a first estimate that
// spanned a lost frame, a camera that speeds up, one that slows to half its
// rate while the loads ask in time, and an application that comes late.
TEST(FrameInterval, FollowsTheCamera) {
  constexpr int64_t ms = 1000000;
  ldr_interval iv{};
  EXPECT_EQ(ldr_meta::on_gap(iv, 0, 0), 0u);  // no gap: nothing known yet
  EXPECT_EQ(iv.estimate, 0u);
  EXPECT_EQ(ldr_meta::on_gap(iv, 20 * ms, 15 * ms), 0u);  // the first gap is the estimate
  EXPECT_EQ(iv.estimate, static_cast<uint64_t>(20 * ms));
  EXPECT_EQ(ldr_meta::on_gap(iv, 16 * ms, 0), 0u);  // within a quarter: the estimate follows
  EXPECT_EQ(iv.estimate, static_cast<uint64_t>(20 * ms - 4 * ms / 8));
  EXPECT_EQ(ldr_meta::on_gap(iv, 10 * ms, 0), 0u);  // shorter still: the estimate spanned two
  EXPECT_EQ(iv.estimate, static_cast<uint64_t>(10 * ms));
  EXPECT_EQ(ldr_meta::on_gap(iv, 19 * ms, 0), 1u);       // 1.9 intervals
  EXPECT_EQ(ldr_meta::on_gap(iv, 14 * ms, 9 * ms), 0u);  // 1.4: one, and the estimate follows
  EXPECT_EQ(iv.estimate, static_cast<uint64_t>(10 * ms + 4 * ms / 8));
  EXPECT_EQ(ldr_meta::on_gap(iv, -5 * ms, 0), 0u);  // a time that goes back changes nothing
  EXPECT_EQ(iv.estimate, static_cast<uint64_t>(10 * ms + 4 * ms / 8));
  EXPECT_EQ(ldr_meta::on_gap(iv, 5 * ms, 0), 0u);  // faster frames
  EXPECT_EQ(iv.estimate, static_cast<uint64_t>(5 * ms));

  // Half the rate, asked in time: lost frames until the run is long enough.
  ldr_interval slower{10 * ms, 0, 0};
  for (uint32_t k = 1; k < ldr_meta::kSlowerAfter; ++k)
    EXPECT_EQ(ldr_meta::on_gap(slower, 20 * ms + (k % 2) * ms / 2, 2 * ms), 1u) << k;
  EXPECT_EQ(ldr_meta::on_gap(slower, 20 * ms + ms / 4, 2 * ms), 0u);
  EXPECT_EQ(slower.estimate, static_cast<uint64_t>(20 * ms));
  EXPECT_EQ(ldr_meta::on_gap(slower, 40 * ms, 0), 1u);

  // A one-interval gap ends a run.
  ldr_interval broken{10 * ms, 0, 0};
  for (uint32_t k = 1; k < 3 * ldr_meta::kSlowerAfter; ++k)
    EXPECT_EQ(ldr_meta::on_gap(broken, k % 8 == 0 ? 10 * ms : 20 * ms, 0), k % 8 ? 1u : 0u);
  EXPECT_EQ(broken.estimate, static_cast<uint64_t>(10 * ms));

  // An application late for every frame: its gaps stay missed frames.
  ldr_interval late{10 * ms, 0, 0};
  for (uint32_t k = 0; k < 3 * ldr_meta::kSlowerAfter; ++k)
    EXPECT_EQ(ldr_meta::on_gap(late, 40 * ms, 35 * ms), 3u);
  EXPECT_EQ(late.estimate, static_cast<uint64_t>(10 * ms));

  // Gaps of any length: no overflow in the count.
  ldr_interval huge{1, 0, 0};
  EXPECT_EQ(ldr_meta::on_gap(huge, INT64_MAX, INT64_MAX), static_cast<uint64_t>(INT64_MAX) - 1);
}

// Seconds of the monotonic clock some way ahead: capture times given from
// there on lie after every load's request, as those of a camera that a
// load waits for.
int32_t seconds_ahead() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int32_t>(now.tv_sec + 1000);
}

// Capture times given frame by frame: the sequence counts the gaps in
// intervals, through the real load path.
TEST_F(Meta, SequenceFollowsTheCaptureTimes) {
  ldr_loader *l = ldr_create("/dev/ycbcr", "320x240", 0);
  ASSERT_NE(l, nullptr);
  ldr_frame_meta m{};
  m.size = sizeof m;
  errno = 0;
  EXPECT_EQ(ldr_frame_meta_get(l, &m), 0);
  EXPECT_EQ(errno, ENODATA);
  // 10 ms frames; microseconds as a driver gives them.
  const int32_t base = seconds_ahead();
  struct Step {
    int32_t usec_from_start;
    uint32_t missed;
    uint64_t sequence;
  };
  // A time equal to the last or before it counts the frame alone; the gap
  // after it is taken from it.
  const Step steps[] = {{0, 0, 0},      {10000, 0, 1},  {20000, 0, 2},   {50000, 2, 5},
                        {60100, 0, 6},  {69900, 0, 7},  {80000, 0, 8},   {80000, 0, 9},
                        {75000, 0, 10}, {95000, 1, 12}, {125000, 2, 15}, {135000, 0, 16}};
  uint64_t missed_total = 0;
  uint64_t last_seq = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(s.usec_from_start);
    vcam_set_capture_time(1, base, s.usec_from_start);
    ldr_image img{};
    ASSERT_EQ(ldr_load(l, &img), 1);
    m = frame_meta(l);
    EXPECT_EQ(m.capture_ns, static_cast<uint64_t>(base) * 1000000000u +
                                static_cast<uint64_t>(s.usec_from_start) * 1000u);
    EXPECT_EQ(m.timestamp, img.timestamp);
    EXPECT_EQ(m.missed, s.missed);
    EXPECT_EQ(m.sequence, s.sequence);
    if (s.sequence > 0) {
      EXPECT_EQ(m.sequence, last_seq + 1 + m.missed);
    }
    missed_total += m.missed;
    last_seq = m.sequence;
    release_all(l, img);
  }
  EXPECT_NEAR(static_cast<double>(m.interval_ns), 10e6, 0.2e6);
  const ldr_stats st = stats_of(l);
  EXPECT_EQ(st.delivered, std::size(steps));
  EXPECT_EQ(st.missed, missed_total);
  EXPECT_EQ(st.failures + st.timeouts + st.wakes, 0u);
  ldr_delete(l);
}

// A record of another size than this header's: a smaller one gets the
// members that fit in it, a larger one zeroes what this library does not
// know, and neither is written past its size.
TEST_F(Meta, RecordsOfOtherSizes) {
  ldr_loader *l = ldr_create("/dev/vca", "320x240", 0);
  ASSERT_NE(l, nullptr);
  vcam_set_capture_time(1, 7, 0);
  ldr_image img{};
  ASSERT_EQ(ldr_load(l, &img), 1);
  release_all(l, img);
  vcam_set_capture_time(1, 7, 40000);
  ASSERT_EQ(ldr_load(l, &img), 1);
  release_all(l, img);
  const ldr_frame_meta full = frame_meta(l);
  ASSERT_EQ(full.sequence, 1u);

  constexpr unsigned char kFill = 0xa5;
  // A later, larger record: this one and 24 bytes of members unknown here.
  {
    std::vector<unsigned char> bigger(sizeof(ldr_frame_meta) + 24 + 8, kFill);
    const uint32_t size = sizeof(ldr_frame_meta) + 24;
    std::memcpy(bigger.data(), &size, sizeof size);
    ASSERT_EQ(ldr_frame_meta_get(l, reinterpret_cast<ldr_frame_meta *>(bigger.data())), 1);
    ldr_frame_meta known{};
    std::memcpy(&known, bigger.data(), sizeof known);
    EXPECT_EQ(known.size, size);
    EXPECT_EQ(std::memcmp(bigger.data() + sizeof(uint32_t),
                          reinterpret_cast<const char *>(&full) + sizeof(uint32_t),
                          sizeof full - sizeof(uint32_t)),
              0);
    for (size_t i = sizeof known; i < size; ++i) EXPECT_EQ(bigger[i], 0) << i;
    for (size_t i = size; i < bigger.size(); ++i) EXPECT_EQ(bigger[i], kFill) << i;
  }
  // An earlier, smaller record: the members up to sequence, and a size that
  // ends inside a member fills that member's bytes with nothing but zeros.
  for (const uint32_t size : {static_cast<uint32_t>(offsetof(ldr_frame_meta, capture_ns)),
                              static_cast<uint32_t>(offsetof(ldr_frame_meta, capture_ns) + 3)}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> smaller(sizeof(ldr_frame_meta), kFill);
    std::memcpy(smaller.data(), &size, sizeof size);
    ASSERT_EQ(ldr_frame_meta_get(l, reinterpret_cast<ldr_frame_meta *>(smaller.data())), 1);
    ldr_frame_meta got{};
    std::memcpy(&got, smaller.data(), offsetof(ldr_frame_meta, capture_ns));
    EXPECT_EQ(got.size, size);
    EXPECT_EQ(got.missed, full.missed);
    EXPECT_EQ(got.sequence, full.sequence);
    for (size_t i = offsetof(ldr_frame_meta, capture_ns); i < size; ++i)
      EXPECT_EQ(smaller[i], 0) << i;
    for (size_t i = size; i < smaller.size(); ++i) EXPECT_EQ(smaller[i], kFill) << i;
  }
  // The same rule in the other records.
  std::vector<unsigned char> stats(sizeof(ldr_stats) + 16, kFill);
  const uint32_t stats_size = offsetof(ldr_stats, missed);
  std::memcpy(stats.data(), &stats_size, sizeof stats_size);
  ASSERT_EQ(ldr_stats_get(l, reinterpret_cast<ldr_stats *>(stats.data())), 1);
  uint64_t delivered = 0;
  std::memcpy(&delivered, stats.data() + offsetof(ldr_stats, delivered), sizeof delivered);
  EXPECT_EQ(delivered, 2u);
  EXPECT_EQ(stats[stats_size], kFill);
  ldr_info info{};
  info.size = sizeof(uint32_t);
  info.device = 77;
  ASSERT_EQ(ldr_info_get(l, &info), 1);
  EXPECT_EQ(info.device, 77u);  // beyond the caller's record

  // Too small for the size itself, and null records or loaders.
  for (const uint32_t size : {0u, 3u}) {
    ldr_frame_meta m{};
    m.size = size;
    errno = 0;
    EXPECT_EQ(ldr_frame_meta_get(l, &m), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(
        log_.has(LDR_LOG_ERROR, "ldr_frame_meta_get",
                 "Record size " + std::to_string(size) + " cannot hold its own size member"));
    ldr_stats s{};
    s.size = size;
    EXPECT_EQ(ldr_stats_get(l, &s), 0);
    ldr_info i{};
    i.size = size;
    EXPECT_EQ(ldr_info_get(l, &i), 0);
  }
  errno = 0;
  EXPECT_EQ(ldr_frame_meta_get(l, nullptr), 0);
  EXPECT_EQ(errno, EINVAL);
  ldr_frame_meta m{};
  m.size = sizeof m;
  EXPECT_EQ(ldr_frame_meta_get(nullptr, &m), 0);
  EXPECT_EQ(ldr_stats_get(nullptr, nullptr), 0);
  EXPECT_EQ(ldr_info_get(nullptr, nullptr), 0);
  ldr_delete(l);
}

struct Mode {
  const char *name;
  const char *device;
  const char *resolution;
  unsigned colour;
};

const Mode kModes[] = {
    {"VcaCopy", "/dev/vca", "320x240", 0},
    {"VcaPassThrough", "/dev/vca", "320x240@", 0},
    {"Ycbcr", "/dev/ycbcr", "320x240", 0},
    {"YcbcrColour", "/dev/ycbcr", "320x240", 1},
};

enum class Load { plain, timed, any };

// Loads one frame of every loader: each by itself, or all through
// ldr_load_any until each has one.
void load_each(const std::vector<ldr_loader *> &loaders, Load how,
               std::vector<ldr_frame_meta> *metas) {
  if (how != Load::any) {
    for (size_t i = 0; i < loaders.size(); ++i) {
      ldr_image img{};
      ASSERT_EQ(how == Load::plain ? ldr_load(loaders[i], &img)
                                   : ldr_load_timeout(loaders[i], &img, 20000),
                1);
      metas[i].push_back(frame_meta(loaders[i]));
      release_all(loaders[i], img);
    }
    return;
  }
  std::vector<bool> got(loaders.size(), false);
  for (size_t left = loaders.size(); left > 0;) {
    std::vector<ldr_image> imgs(loaders.size());
    std::vector<ldr_loader *> waiting;
    std::vector<size_t> which;
    for (size_t i = 0; i < loaders.size(); ++i)
      if (!got[i]) {
        waiting.push_back(loaders[i]);
        which.push_back(i);
      }
    ASSERT_GT(ldr_load_any(waiting.data(), static_cast<int>(waiting.size()), imgs.data(), 20000),
              0);
    for (size_t k = 0; k < waiting.size(); ++k) {
      if (!imgs[k].data[0]) continue;
      metas[which[k]].push_back(frame_meta(waiting[k]));
      release_all(waiting[k], imgs[k]);
      got[which[k]] = true;
      --left;
    }
  }
}

// The frames the camera wrote on a device, oldest first.
std::vector<vcam_event> frames_written(int fd) {
  std::vector<vcam_event> out;
  for (const vcam_event &e : framefeed_test::events())
    if (e.kind == VCAM_EV_FRAME && e.fd == fd) out.push_back(e);
  return out;
}

uint64_t realtime_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// A camera that writes each frame while the load waits: the frame's delay,
// the delivery time less its timestamp, lies within the load's own
// duration, on the wall clock read around the call. Every mode, every kind
// of load.
TEST_F(Meta, DelayLiesWithinTheLoad) {
  // The timestamp is the capture time in microseconds (the driver's), and
  // the clock offset is measured afresh by each load: a little slack.
  constexpr uint64_t kSlack = 2000;
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.name);
    for (const Load how : {Load::plain, Load::timed, Load::any}) {
      std::vector<ldr_loader *> loaders{ldr_create(mode.device, mode.resolution, mode.colour)};
      if (how == Load::any) loaders.push_back(ldr_create("/dev/vca", "160x120", 0));
      for (ldr_loader *l : loaders) ASSERT_NE(l, nullptr);
      std::vector<ldr_frame_meta> metas[2];
      for (int f = 0; f < 4; ++f) {
        const uint64_t before = realtime_ns();
        load_each(loaders, how, metas);
        const uint64_t after = realtime_ns();
        ASSERT_FALSE(HasFatalFailure());
        for (size_t i = 0; i < loaders.size(); ++i) {
          const ldr_frame_meta &m = metas[i].back();
          EXPECT_GE(m.delivered_ns, before);
          EXPECT_LE(m.delivered_ns, after);
          EXPECT_GE(m.timestamp + kSlack, before);
          EXPECT_LE(m.timestamp, m.delivered_ns + kSlack);
          EXPECT_LE(m.delivered_ns - m.timestamp, after - before + kSlack);
        }
      }
      for (ldr_loader *l : loaders) ldr_delete(l);
    }
  }
}

// The totals count each kind of load's end: frames, time-outs, wakes and
// failures, of single loads and of ldr_load_any for every listed loader.
TEST_F(Meta, TotalsCountEveryEnd) {
  ldr_loader *vca = ldr_create("/dev/vca", "160x120", 0);
  ldr_loader *ycbcr = ldr_create("/dev/ycbcr", "320x240", 0);
  ASSERT_NE(vca, nullptr);
  ASSERT_NE(ycbcr, nullptr);
  ldr_image img{};
  ASSERT_EQ(ldr_load(vca, &img), 1);
  release_all(vca, img);
  ASSERT_EQ(ldr_load_timeout(vca, &img, 1000), 1);
  release_all(vca, img);

  framefeed_test::silence_camera();
  EXPECT_EQ(ldr_load_timeout(vca, &img, 0), 0);  // a time-out
  EXPECT_EQ(errno, ETIMEDOUT);
  ASSERT_EQ(ldr_wake(vca), 1);
  EXPECT_EQ(ldr_load_timeout(vca, &img, 1000), 0);  // a wake posted before the load
  EXPECT_EQ(errno, ECANCELED);
  ldr_loader *both[2] = {vca, ycbcr};
  ldr_image imgs[2];
  EXPECT_EQ(ldr_load_any(both, 2, imgs, 0), 0);  // a time-out of both
  EXPECT_EQ(errno, ETIMEDOUT);
  ASSERT_EQ(ldr_wake(ycbcr), 1);
  EXPECT_EQ(ldr_load_any(both, 2, imgs, 1000), 0);  // a wake of both
  EXPECT_EQ(errno, ECANCELED);
  framefeed_test::run_camera();
  // The frames the armed requests bring.
  int delivered = 0;
  while (delivered < 2) {
    const int n = ldr_load_any(both, 2, imgs, 5000);
    ASSERT_GT(n, 0);
    for (int i = 0; i < 2; ++i) release_all(both[i], imgs[i]);
    delivered += n;
  }
  ASSERT_EQ(delivered, 2);
  vcam_fail_select(1, EIO);
  EXPECT_EQ(ldr_load(ycbcr, &img), 0);     // a failure
  EXPECT_EQ(ldr_load(ycbcr, nullptr), 0);  // refused: not a load

  const ldr_stats v = stats_of(vca);
  EXPECT_EQ(v.delivered, 3u);
  EXPECT_EQ(v.timeouts, 2u);
  EXPECT_EQ(v.wakes, 2u);
  EXPECT_EQ(v.failures, 0u);
  const ldr_stats y = stats_of(ycbcr);
  EXPECT_EQ(y.delivered, 1u);
  EXPECT_EQ(y.timeouts, 1u);
  EXPECT_EQ(y.wakes, 1u);
  EXPECT_EQ(y.failures, 1u);
  EXPECT_EQ(v.reserved, 0u);
  // A failed load leaves the last frame's record as it was.
  EXPECT_EQ(frame_meta(ycbcr).sequence, 0u);
  ldr_delete(vca);
  ldr_delete(ycbcr);
}

struct Pattern {
  const char *text;
  int skipped;  // among the first kFrames frames the camera makes
};

// Pattern, mode and load kind.
using SkipCase = std::tuple<Pattern, Mode, Load>;

class Skips : public framefeed_test::VcamTest, public ::testing::WithParamInterface<SkipCase> {};

constexpr int kFrames = 14;
constexpr double kInterval = 10e6;  // ns, at 100 frames/s

// The frames that the camera skips show as missed frames, on every device
// and mode and through every kind of load: the sequence numbers follow the
// camera's own count of the frames it made. That count is exact for a frame
// that kept the camera's schedule, once the interval is known. A frame the
// camera took late (a client that came late starts its schedule again)
// spans no whole number of intervals, and a gap before the interval is
// measured tells nothing: there only the sequence's own rule is checked.
TEST_P(Skips, MissedFramesFollowThePattern) {
  const auto &[pattern, mode, how] = GetParam();
  vcam_set_rate(100);
  ASSERT_EQ(vcam_set_skip(VCAM_ALL_DEVICES, pattern.text), 0);
  std::vector<ldr_loader *> loaders;
  loaders.push_back(ldr_create(mode.device, mode.resolution, mode.colour));
  // Several loaders: one more of the other device.
  if (how == Load::any)
    loaders.push_back(std::strcmp(mode.device, "/dev/vca") == 0
                          ? ldr_create("/dev/ycbcr", "320x240", 1)
                          : ldr_create("/dev/vca", "320x240@", 0));
  for (ldr_loader *l : loaders) ASSERT_NE(l, nullptr);
  std::vector<ldr_frame_meta> metas[2];
  for (int f = 0; f < kFrames; ++f) {
    load_each(loaders, how, metas);
    if (HasFatalFailure()) break;
  }
  for (size_t i = 0; i < loaders.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "the mode's loader" : "the other device's loader");
    const std::vector<ldr_frame_meta> &m = metas[i];
    const std::vector<vcam_event> written = frames_written(loaders[i]->fd);
    ASSERT_EQ(m.size(), static_cast<size_t>(kFrames));
    ASSERT_GE(written.size(), m.size());
    EXPECT_EQ(m[0].sequence, 0u);
    EXPECT_EQ(m[0].missed, 0u);
    uint64_t missed = 0;
    int exact = 0;
    for (size_t k = 1; k < m.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(m[k].sequence, m[k - 1].sequence + 1 + m[k].missed);
      missed += m[k].missed;
      const uint64_t skipped = written[k].length - written[k - 1].length - 1;
      const double known = static_cast<double>(m[k - 1].interval_ns);
      if (written[k].result == 1 && known > 0.8 * kInterval && known < 1.2 * kInterval) {
        EXPECT_EQ(m[k].missed, skipped);
        ++exact;
      }
    }
    const ldr_stats st = stats_of(loaders[i]);
    EXPECT_EQ(st.delivered, static_cast<uint64_t>(kFrames));
    EXPECT_EQ(st.missed, missed);
    EXPECT_EQ(st.failures, 0u);
    // On a machine that keeps up, every frame after the second is exact.
    if (exact == kFrames - 2) {
      EXPECT_EQ(m.back().sequence, static_cast<uint64_t>(kFrames - 1 + pattern.skipped));
    }
  }
  for (ldr_loader *l : loaders) ldr_delete(l);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Skips,
    ::testing::Combine(::testing::Values(Pattern{"every:3", 6}, Pattern{"burst:5:4", 4},
                                         Pattern{"none", 0}),
                       ::testing::ValuesIn(kModes),
                       ::testing::Values(Load::plain, Load::timed, Load::any)),
    [](const ::testing::TestParamInfo<SkipCase> &info) {
      const Pattern &p = std::get<0>(info.param);
      std::string name = std::get<1>(info.param).name;
      name += std::get<2>(info.param) == Load::plain   ? "Plain"
              : std::get<2>(info.param) == Load::timed ? "Timed"
                                                       : "Any";
      name += p.text[0] == 'e' ? "Every3" : p.text[0] == 'b' ? "Burst" : "None";
      return name;
    });

}  // namespace
