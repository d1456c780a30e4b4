// The wait descriptor of event loops, under poll and under epoll: readable
// exactly when a 0 ms timed load returns at once with a frame or a wake,
// on every back end and mode, and gone with the loader.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <cerrno>
#include <string>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "vcam_fixture.h"

// The event-loop recipe of the README's "Several cameras", as shown there.
namespace readme {
#include "readme_take_one.c"
}

namespace {

using framefeed_test::run_camera;
using framefeed_test::silence_camera;

struct Case {
  const char *name;
  const char *device;
  const char *resolution;
  unsigned colour;
  bool epoll;  // watched through an epoll set of the application, else poll
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class WaitFd : public framefeed_test::VcamTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Readable within ms, as the application's loop sees it.
  bool readable(int fd, int ms) {
    if (!GetParam().epoll) {
      pollfd p{fd, POLLIN, 0};
      const int r = poll(&p, 1, ms);
      EXPECT_GE(r, 0) << strerror(errno);
      return r == 1 && (p.revents & POLLIN);
    }
    epoll_event ev{};
    const int r = epoll_wait(set_, &ev, 1, ms);
    EXPECT_GE(r, 0) << strerror(errno);
    return r == 1 && ev.data.fd == fd;
  }
  // Puts fd into the application's epoll set, for the epoll cases.
  void watch(int fd) {
    if (!GetParam().epoll) return;
    set_ = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(set_, 0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ASSERT_EQ(epoll_ctl(set_, EPOLL_CTL_ADD, fd, &ev), 0);
  }
  // A 0 ms timed load: 1 with a frame (released at once), else its errno.
  int look(ldr_loader *l) {
    ldr_image img{};
    errno = 0;
    if (ldr_load_timeout(l, &img, 0) != 1) return errno;
    for (uint8_t *plane : img.data)
      if (plane) {
        EXPECT_EQ(ldr_image_release(l, plane), 1);
      }
    return 1;
  }
  int set_ = -1;
};

TEST_P(WaitFd, ReadableExactlyWhenAZeroLoadWouldNotTimeOut) {
  const Case &c = GetParam();
  ldr_loader *l = ldr_create(c.device, c.resolution, c.colour);
  ASSERT_NE(l, nullptr);
  const int fd = ldr_wait_fd(l);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ldr_wait_fd(l), fd);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  watch(fd);
  // Nothing armed: not readable, whatever the camera does.
  EXPECT_FALSE(readable(fd, 30));
  silence_camera();
  EXPECT_EQ(look(l), ETIMEDOUT);  // arms
  EXPECT_FALSE(readable(fd, 30));
  EXPECT_EQ(look(l), ETIMEDOUT);  // still armed, no new request

  run_camera();
  ASSERT_TRUE(readable(fd, 5000));
  EXPECT_TRUE(readable(fd, 0));  // level-triggered: stays until the load
  EXPECT_EQ(look(l), 1);
  EXPECT_FALSE(readable(fd, 30));  // the frame was taken, nothing armed

  silence_camera();
  EXPECT_EQ(look(l), ETIMEDOUT);
  EXPECT_EQ(ldr_wake(l), 1);
  EXPECT_EQ(ldr_wake(l), 1);
  ASSERT_TRUE(readable(fd, 5000));
  EXPECT_EQ(look(l), ECANCELED);
  EXPECT_FALSE(readable(fd, 30));  // the wakes went as one
  EXPECT_EQ(look(l), ETIMEDOUT);

  // The armed request ends with the loader; so does the descriptor, also
  // in the application's set.
  ldr_delete(l);
  errno = 0;
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  if (c.epoll) {
    epoll_event ev{};
    EXPECT_EQ(epoll_wait(set_, &ev, 1, 0), 0);
    close(set_);
  }
}

// ldr_arm makes the request without a wait and never twice; a wake is left
// for the next load.
TEST_P(WaitFd, ArmRequestsOnceWithoutWaiting) {
  const Case &c = GetParam();
  ldr_loader *l = ldr_create(c.device, c.resolution, c.colour);
  ASSERT_NE(l, nullptr);
  const int fd = ldr_wait_fd(l);
  ASSERT_GE(fd, 0);
  watch(fd);
  run_camera();  // a wait would get its frame at once
  vcam_events_clear();
  EXPECT_EQ(ldr_arm(l), 1);
  EXPECT_EQ(ldr_arm(l), 1);  // armed already: nothing is asked again
  int requests = 0;
  for (size_t i = 0; i < vcam_event_count(); ++i) {
    vcam_event e{};
    ASSERT_EQ(vcam_event_get(i, &e), 0);
    EXPECT_NE(e.kind, VCAM_EV_WAIT) << "ldr_arm waited";
    EXPECT_NE(e.kind, VCAM_EV_FRAME) << "ldr_arm waited";
    if (e.kind == VCAM_EV_IOCTL &&
        (e.request == CAM_IOC_VCA_ADD || e.request == CAM_IOC_ENCODE_READ))
      ++requests;
  }
  // Copy mode re-arms its one buffer without a request of the driver.
  const bool copy_mode = std::string(c.resolution).find('@') == std::string::npos &&
                         std::string(c.device) == "/dev/vca";
  EXPECT_EQ(requests, copy_mode ? 0 : 1);
  ASSERT_TRUE(readable(fd, 5000));
  EXPECT_EQ(look(l), 1);
  EXPECT_FALSE(readable(fd, 30));  // one request, one frame

  EXPECT_EQ(ldr_wake(l), 1);
  EXPECT_EQ(ldr_arm(l), 1);
  EXPECT_TRUE(readable(fd, 0));
  EXPECT_EQ(look(l), ECANCELED);
  ASSERT_TRUE(readable(fd, 5000));  // the request stayed armed
  EXPECT_EQ(look(l), 1);
  ldr_delete(l);
  if (set_ >= 0) close(set_);
}

const Case kCases[] = {
    {"VcaCopyPoll", "/dev/vca", "160x120", 0, false},
    {"VcaPassThroughEpoll", "/dev/vca", "160x120@", 0, true},
    {"YcbcrColourPoll", "/dev/ycbcr", "320x240", 1, false},
    {"YcbcrEpoll", "/dev/ycbcr", "320x240", 0, true},
};

INSTANTIATE_TEST_SUITE_P(Modes, WaitFd, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WaitFdArguments, NullLoader) {
  errno = 0;
  EXPECT_EQ(ldr_wait_fd(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(ldr_arm(nullptr), 0);
  EXPECT_EQ(errno, EINVAL);
}

// A request the driver refuses: 0, its errno, the load's own message, and
// nothing armed.
using ArmFailure = framefeed_test::VcamTest;
TEST_F(ArmFailure, RefusedRequest) {
  ldr_loader *l = ldr_create("/dev/ycbcr", "320x240", 0);
  ASSERT_NE(l, nullptr);
  vcam_fail_ioctl(CAM_IOC_ENCODE_READ, 1, EIO);
  errno = 0;
  EXPECT_EQ(ldr_arm(l), 0);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(
      log_.has(-2, "ldr_decode_ycbcr", std::string("Failed to read image data: ") + strerror(EIO)));
  EXPECT_EQ(ldr_arm(l), 1);  // the next one is made
  ldr_delete(l);
}

}  // namespace

namespace {

// The README's recipe on a camera whose frame is always there at once: each
// readiness costs one frame, and loaders of both back ends are served in
// turn.
using TakeOne = framefeed_test::VcamTest;
TEST_F(TakeOne, OneFramePerReadinessForEveryLoader) {
  ldr_loader *loaders[2] = {ldr_create("/dev/vca", "160x120", 0),
                            ldr_create("/dev/ycbcr", "320x240", 0)};
  ASSERT_TRUE(loaders[0] && loaders[1]);
  pollfd fds[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ldr_arm(loaders[i]), 1);
    fds[i] = pollfd{ldr_wait_fd(loaders[i]), POLLIN, 0};
  }
  run_camera();
  vcam_events_clear();
  constexpr int kRounds = 10;
  int served[2] = {0, 0};
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_GT(poll(fds, 2, 5000), 0);
    for (int i = 0; i < 2; ++i)
      if (fds[i].revents & POLLIN) {
        ASSERT_EQ(readme::take_one(loaders[i]), 1);
        ++served[i];
      }
  }
  int written[2] = {0, 0};
  for (size_t k = 0; k < vcam_event_count(); ++k) {
    vcam_event e{};
    ASSERT_EQ(vcam_event_get(k, &e), 0);
    for (int i = 0; i < 2; ++i)
      if (e.kind == VCAM_EV_FRAME && e.fd == loaders[i]->fd) ++written[i];
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(served[i], kRounds) << "loader " << i;
    // One frame per readiness, and the last request's frame.
    EXPECT_LE(written[i], kRounds + 1) << "loader " << i;
    ldr_delete(loaders[i]);
  }
}

}  // namespace
