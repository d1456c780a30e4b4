/*
 * Runs check_resolution against the virtual camera and looks at both the answer and the query the
 * device logged. The fixture sets a native size and two accepted sizes, opens the device and then
 * clears the log, so the open is not among the events. Tests call check() for an answer and
 * queries() for what reached the device; the log grows until cleared, so counting queries per call
 * needs a clear before each.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <resolution.h>
#include <unistd.h>
#include <vcam.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <resolution_query.h>
#include "vcam_fixture.h"

namespace {

// Differs from every flag and size the tests expect, so a word still holding it was not written.
constexpr int32_t kUnset = 0x5a5a5a5a;

class CheckResolution : public framefeed_test::VcamTest {
 protected:
  void SetUp() override {
    // The base set-up resets the camera, so the sizes have to be configured after it.
    VcamTest::SetUp();
    vcam_ycbcr_set_native(1920, 1080);
    vcam_ycbcr_clear_accepted();
    vcam_ycbcr_accept(640, 480, 640, 480);
    vcam_ycbcr_accept(1280, 720, 1296, 736);  // delivered at a size of the device's own
    fd_ = open("/dev/ycbcr0", O_RDWR);
    ASSERT_GE(fd_, 0) << std::strerror(errno);
    vcam_events_clear();
  }
  void TearDown() override {
    // The base teardown expects no open descriptor, so this close comes first. fd_ is negative
    // when the open failed.
    if (fd_ >= 0) close(fd_);
    VcamTest::TearDown();
  }

  resolution_result check(const char *text, int fd) {
    resolution_result r;
    r.valid = r.width = r.height = r.word3 = r.word4 = kUnset;
    check_resolution(&r, text, fd, 1);
    return r;
  }

  // The resolution queries the device saw since the last clear.
  std::vector<vcam_event> queries() {
    std::vector<vcam_event> out;
    for (size_t i = 0; i < vcam_event_count(); ++i) {
      vcam_event ev;
      if (vcam_event_get(i, &ev) == 0 && ev.kind == VCAM_EV_IOCTL &&
          ev.request == CAM_IOC_CHECK_RESOLUTION)
        out.push_back(ev);
    }
    return out;
  }

  int fd_ = -1;
};

TEST_F(CheckResolution, AnswersFromTheDeviceWithOneQueryPerCall) {
  // A refused text still reports a size, the native 1920 x 1080, so valid alone tells refusal from
  // acceptance.
  const struct {
    const char *text;
    int32_t valid, width, height;
  } cases[] = {
      {"640x480", 1, 640, 480},    {"1280x720", 1, 1296, 736},  // the delivery size, not the text's
      {"320x240", 0, 1920, 1080},                               // refused: the native size
      {"640x480!", 0, 1920, 1080}, {"abc", 0, 1920, 1080},     {"", 0, 1920, 1080},
  };
  for (const auto &c : cases) {
    vcam_events_clear();
    const resolution_result r = check(c.text, fd_);
    EXPECT_EQ(r.valid != 0, c.valid != 0) << c.text;
    EXPECT_EQ(r.width, c.width) << c.text;
    EXPECT_EQ(r.height, c.height) << c.text;
    EXPECT_EQ(r.word3, kUnset) << c.text;  // room the caller may not have given
    EXPECT_EQ(r.word4, kUnset) << c.text;
    const auto q = queries();
    ASSERT_EQ(q.size(), 1u) << c.text;
    EXPECT_STREQ(reinterpret_cast<const char *>(q[0].record), c.text);
  }
}

TEST_F(CheckResolution, LongTextIsCutTo63Characters) {
  // The text is 107 characters long. Its first 64 bytes in the record must be 63 characters and a
  // closing NUL.
  const std::string text = "640x480" + std::string(100, '0');
  const resolution_result r = check(text.c_str(), fd_);
  EXPECT_EQ(r.valid, 0);
  EXPECT_EQ(r.width, 1920);
  const auto q = queries();
  ASSERT_EQ(q.size(), 1u);
  ASSERT_GE(q[0].record_size, 64u);
  // Built with an explicit length of 64 so that the NUL is compared too; a plain C string would
  // stop before it.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(q[0].record), 64),
            text.substr(0, 63) + '\0');
}

// A failed query gives 0 x 0, unlike a refusal by the device, which gives the native size.
TEST_F(CheckResolution, FailedQueryRefusesWithZeroSize) {
  vcam_fail_ioctl(CAM_IOC_CHECK_RESOLUTION, 1, EIO);
  resolution_result r = check("640x480", fd_);
  EXPECT_EQ(r.valid, 0);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.height, 0);
  // The device logs the failed request as well, so one event also shows that the call was not
  // retried.
  EXPECT_EQ(queries().size(), 1u);

  // Descriptors that are not the encoder device.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // -1 is no descriptor at all, while p[0] is a valid one that does not know the request. Both
  // must end like the injected error.
  for (int fd : {-1, p[0]}) {
    r = check("640x480", fd);
    EXPECT_EQ(r.valid, 0) << fd;
    EXPECT_EQ(r.width, 0) << fd;
    EXPECT_EQ(r.height, 0) << fd;
  }
  close(p[0]);
  close(p[1]);

  // And the device answers again afterwards.
  r = check("640x480", fd_);
  EXPECT_NE(r.valid, 0);
  EXPECT_EQ(r.width, 640);
}

}  // namespace
