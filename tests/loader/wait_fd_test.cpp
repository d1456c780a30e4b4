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
  if (c.epoll) {
    set_ = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(set_, 0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ASSERT_EQ(epoll_ctl(set_, EPOLL_CTL_ADD, fd, &ev), 0);
  }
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
}

}  // namespace
