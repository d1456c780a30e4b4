// Timed loads on every back end and mode: time-outs that leave the request
// armed for the next load, a delete right after a time-out, real failures,
// and the wake descriptor's life.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "framefeed/loader.h"
#include "ldr_log.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace {

using TimedWait = framefeed_test::VcamTest;

using framefeed_test::monotonic_ms;
using framefeed_test::run_camera;
using framefeed_test::silence_camera;

int count_ioctls(unsigned long request) {
  return static_cast<int>(framefeed_test::ioctls(request).size());
}

int count_kind(int kind) {
  const auto all = framefeed_test::events();
  return static_cast<int>(
      std::count_if(all.begin(), all.end(), [&](const vcam_event &e) { return e.kind == kind; }));
}

void release_all(ldr_loader *l, ldr_image &img) {
  for (uint8_t *plane : img.data)
    if (plane) {
      EXPECT_EQ(ldr_image_release(l, plane), 1);
    }
}

struct Mode {
  const char *name;
  const char *device;
  const char *resolution;
  unsigned colour;
  unsigned long request;  // made once per frame, or 0 (copy mode: none)
};

void PrintTo(const Mode &m, std::ostream *os) { *os << m.name; }

const Mode kModes[] = {
    {"VcaCopy", "/dev/vca", "320x240", 0, 0},
    {"VcaPassThrough", "/dev/vca", "320x240@", 0, CAM_IOC_VCA_ADD},
    {"Ycbcr", "/dev/ycbcr", "320x240", 0, CAM_IOC_ENCODE_READ},
    {"YcbcrColour", "/dev/ycbcr", "320x240", 1, CAM_IOC_ENCODE_READ},
};

// Mode, and whether the loader is deleted right after its time-outs instead
// of loading on once the camera runs again.
class TimedLoad : public framefeed_test::VcamTest,
                  public ::testing::WithParamInterface<std::tuple<Mode, bool>> {};

TEST_P(TimedLoad, TimesOutAndKeepsTheRequestForTheNextLoad) {
  const auto [mode, delete_at_once] = GetParam();
  ldr_loader *l = ldr_create(mode.device, mode.resolution, mode.colour);
  ASSERT_NE(l, nullptr);
  ldr_image first{};
  errno = EDOM;
  ASSERT_EQ(ldr_load_timeout(l, &first, 5000), 1);
  EXPECT_EQ(errno, EDOM);  // a success leaves errno alone
  EXPECT_NE(first.timestamp, 0u);
  release_all(l, first);

  silence_camera();
  log_.clear();
  vcam_events_clear();
  for (int limit : {0, 30}) {
    ldr_image img{};
    const int64_t start = monotonic_ms();
    errno = 0;
    EXPECT_EQ(ldr_load_timeout(l, &img, limit), 0) << limit;
    EXPECT_EQ(errno, ETIMEDOUT) << limit;
    EXPECT_GE(monotonic_ms() - start, limit);
    EXPECT_EQ(img.data[0], nullptr);
  }
  EXPECT_TRUE(log_.messages().empty()) << log_.messages().front().text;
  // The second time-out waited on the request of the first.
  if (mode.request) {
    EXPECT_EQ(count_ioctls(mode.request), 1);
  }
  EXPECT_EQ(count_kind(VCAM_EV_MMAP), mode.request == CAM_IOC_VCA_ADD ? 1 : 0);

  if (!delete_at_once) {
    run_camera();
    ldr_image next{};
    ASSERT_EQ(ldr_load(l, &next), 1);  // a plain load takes the armed request too
    EXPECT_GT(next.timestamp, first.timestamp);
    if (mode.request) {
      EXPECT_EQ(count_ioctls(mode.request), 1);
    }
    EXPECT_EQ(next.data[1] != nullptr, mode.colour != 0);
    release_all(l, next);
    ASSERT_EQ(ldr_load_timeout(l, &next, 5000), 1);
    if (mode.request) {
      EXPECT_EQ(count_ioctls(mode.request), 2);
    }
    release_all(l, next);
  }
  ldr_delete(l);
  for (const auto &m : log_.messages()) EXPECT_GT(m.level, LDR_LOG_ERROR) << m.text;
}

INSTANTIATE_TEST_SUITE_P(Modes, TimedLoad,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "DeletedAtOnce" : "LoadsOn");
                         });

// A failed wait is a failure as ldr_load reports it, not a time-out: logged,
// with the wait's errno, and the next load starts afresh.
TEST_F(TimedWait, FailedTimedWaitIsReportedAsAFailure) {
  for (const char *res : {"320x240", "320x240@"}) {
    ldr_loader *l = ldr_create("/dev/vca", res, 0);
    ASSERT_NE(l, nullptr);
    log_.clear();
    vcam_fail_select(1, EIO);
    ldr_image img{};
    errno = 0;
    EXPECT_EQ(ldr_load_timeout(l, &img, 5000), 0) << res;
    EXPECT_EQ(errno, EIO) << res;
    EXPECT_TRUE(log_.has(LDR_LOG_ERROR, res[7] == '@' ? "decode_vca_vmem" : "decode_vca_qpix",
                         "Found error Input/output error"))
        << res;
    ASSERT_EQ(ldr_load_timeout(l, &img, 5000), 1) << res;
    EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);
    ldr_delete(l);
  }
}

// A reporter that an application installs may change errno as it likes.
int clobbering_reporter(int, const char *, const char *, int, const char *, ...)
    __attribute__((format(printf, 5, 6)));
int clobbering_reporter(int, const char *, const char *, int, const char *, ...) {
  errno = ENOTTY;
  return 0;
}

// The failure's errno still reaches the caller, on every back end.
TEST_F(TimedWait, FailedTimedWaitKeepsItsErrnoWhateverTheReporterDoes) {
  const std::pair<const char *, const char *> loaders[] = {
      {"/dev/vca", "320x240"}, {"/dev/vca", "320x240@"}, {"/dev/ycbcr", "320x240"}};
  const logger_reporter_fn saved = logger_reporter;
  for (const auto &[device, res] : loaders) {
    ldr_loader *l = ldr_create(device, res, 0);
    ASSERT_NE(l, nullptr) << device << " " << res;
    logger_reporter = clobbering_reporter;
    vcam_fail_select(1, EIO);
    ldr_image img{};
    errno = 0;
    EXPECT_EQ(ldr_load_timeout(l, &img, 5000), 0) << device << " " << res;
    const int err = errno;
    logger_reporter = saved;
    EXPECT_EQ(err, EIO) << device << " " << res;
    ldr_delete(l);
  }
}

// Wakes posted before a load end exactly that one timed load, before it
// asks anything of the driver; a plain load is not woken and leaves the
// wake for the next timed load.
TEST_F(TimedWait, WakesBeforeALoadEndOneTimedLoad) {
  for (const char *res : {"320x240", "320x240@"}) {
    ldr_loader *l = ldr_create("/dev/vca", res, 0);
    ASSERT_NE(l, nullptr);
    ldr_image img{};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ldr_wake(l), 1);
    vcam_events_clear();
    errno = 0;
    EXPECT_EQ(ldr_load_timeout(l, &img, 5000), 0) << res;
    EXPECT_EQ(errno, ECANCELED) << res;
    EXPECT_EQ(vcam_event_count(), 0u) << res;
    ASSERT_EQ(ldr_load_timeout(l, &img, 5000), 1) << res;
    EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);

    EXPECT_EQ(ldr_wake(l), 1);
    ASSERT_EQ(ldr_load(l, &img), 1) << res;
    EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);
    errno = 0;
    EXPECT_EQ(ldr_load_timeout(l, &img, 5000), 0) << res;
    EXPECT_EQ(errno, ECANCELED) << res;
    ldr_delete(l);
  }
  EXPECT_TRUE(log_.from("decode_vca_qpix").empty());
  EXPECT_TRUE(log_.from("decode_vca_vmem").empty());
}

TEST_F(TimedWait, TimedLoadArguments) {
  ldr_image img{};
  errno = 0;
  EXPECT_EQ(ldr_load_timeout(nullptr, &img, 10), 0);
  EXPECT_EQ(errno, EINVAL);
  ldr_loader *l = ldr_create("/dev/vca", "320x240", 0);
  ASSERT_NE(l, nullptr);
  errno = 0;
  EXPECT_EQ(ldr_load_timeout(l, nullptr, 10), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ldr_wake(nullptr), 0);
  ldr_delete(l);
  EXPECT_TRUE(log_.from("ldr_load_timeout").empty());
}

// The wake descriptor comes with the loader, is not inherited by programs
// the application starts, and goes with the loader.
TEST_F(TimedWait, WakeDescriptorLivesWithTheLoader) {
  for (const char *device : {"/dev/vca", "/dev/ycbcr"}) {
    ldr_loader *l = ldr_create(device, "320x240", 0);
    ASSERT_NE(l, nullptr);
    ASSERT_TRUE(l->wait.wake_ready);
    const int fd = l->wait.wake_fd;
    EXPECT_NE(fd, l->fd);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << device;
    ldr_delete(l);
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << device;
    EXPECT_EQ(errno, EBADF);
  }
  // A record set up without ldr_create has none, and its deletion closes
  // nothing that is not its own (its zeroed descriptor field is not one).
  const bool stdin_open = fcntl(0, F_GETFD) != -1;
  ldr_loader *bare = static_cast<ldr_loader *>(std::calloc(1, sizeof(ldr_loader)));
  ASSERT_NE(bare, nullptr);
  bare->fd = -1;
  bare->terminate_request = ldr_terminate_request_vca;
  ldr_delete(bare);
  EXPECT_EQ(fcntl(0, F_GETFD) != -1, stdin_open);
}

// Without a wake descriptor (descriptors exhausted) no loader is made: the
// device is not even opened, and the reason is logged.
TEST_F(TimedWait, CreateFailsWithoutAWakeDescriptor) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // The limit just above the descriptors in use, and the rest taken.
  const int base = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(base, 0);
  rlimit low = before;
  low.rlim_cur = static_cast<rlim_t>(base) + 8;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = fcntl(base, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
  vcam_events_clear();
  log_.clear();
  ldr_loader *l = ldr_create("/dev/vca", "320x240", 0);
  for (int fd : taken) close(fd);
  close(base);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(l, nullptr);
  EXPECT_FALSE(taken.empty());
  EXPECT_EQ(count_kind(VCAM_EV_OPEN), 0);
  EXPECT_TRUE(log_.has(LDR_LOG_ERROR, "ldr_create",
                       "Failed to create the wake descriptor: Too many open files"));
  ldr_delete(l);
}

}  // namespace
