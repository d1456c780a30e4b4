// The virtual camera as a client sees it through open, ioctl, mmap, select,
// munmap and close: frames, pacing, readiness, failures, the event log and
// the counts that prove nothing leaked.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <brisel5/cam_ioctl.h>
#include <resolution_query.h>
#include "vcam.h"
#include "vcam_client.h"
#include "vcam_fixture.h"

namespace {

using framefeed_test::events;
using vcam_test::val;
using vcam_test::wait_readable;

class Vcam : public framefeed_test::VcamTest {
 protected:
  // Adds a VCA buffer for the request and maps it.
  static std::uint8_t *add_vca(int fd, const cam_vca_request &rq, std::uint32_t &handle,
                               size_t length) {
    // The ioctl's result is the handle itself, above zero, or -1 on failure. The same number is
    // the mmap offset that selects this buffer and the argument that later removes it.
    int h = ioctl(fd, CAM_IOC_VCA_ADD, &rq);
    EXPECT_GT(h, 0);
    handle = static_cast<std::uint32_t>(h);
    void *m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, handle);
    EXPECT_NE(m, MAP_FAILED);
    return static_cast<std::uint8_t *>(m);
  }
  // Arms the buffer and gives the capture time of the frame it then holds.
  static double next_capture(int fd, vca_frame_header *hdr) {
    // The header lies in shared memory, so this store alone asks for a frame; no ioctl follows.
    // The stamps are read after the wait, once delivery has filled them in.
    hdr->state = VCA_STATE_ARMED;
    EXPECT_EQ(wait_readable(fd), 1);
    return hdr->capture_sec + hdr->capture_usec * 1e-6;
  }

  // Camera 0 at 64x48 with one buffer added and mapped, for the tests of
  // its frames' times; given back by close_camera.
  static constexpr size_t kSmallFrame = 64 * 48 + 128;
  struct Camera {
    int fd = -1;
    std::uint32_t handle = 0;
    std::uint8_t *map = nullptr;
    vca_frame_header *header() const { return reinterpret_cast<vca_frame_header *>(map); }
  };
  static Camera open_camera() {
    vcam_set_sensor(0, 64, 48);
    Camera c;
    c.fd = open("/dev/cam0", O_RDWR);
    EXPECT_GE(c.fd, 0);
    cam_vca_request rq{};
    c.map = add_vca(c.fd, rq, c.handle, kSmallFrame);
    return c;
  }
  static void close_camera(const Camera &c) {
    EXPECT_EQ(munmap(c.map, kSmallFrame), 0);
    EXPECT_EQ(ioctl(c.fd, CAM_IOC_VCA_REMOVE, val(c.handle)), 0);
    EXPECT_EQ(close(c.fd), 0);
  }
};

TEST_F(Vcam, VcaFrameOfTheDeliveredSizeWithCaptureTime) {
  vcam_set_sensor(-1, 640, 480);
  int fd = open("/dev/cam1", O_RDWR);
  ASSERT_GE(fd, 0);
  cam_image_params params{};
  ASSERT_EQ(ioctl(fd, CAM_IOC_GET_PARAMS, &params), 0);
  EXPECT_EQ(params.width, 640);
  EXPECT_EQ(params.height, 480);

  // scale 1 and a prescaler of 1.25: 320x240 -> 256x192
  cam_vca_prescaler pre{};
  pre.fraction = 256;
  ASSERT_EQ(ioctl(fd, CAM_IOC_VCA_PRESCALER, &pre), 0);
  std::int32_t fraction = 0;
  // The prescaler is kept per device: camera 1 was given one, while camera 0 has none to report
  // and answers -1.
  EXPECT_EQ(vcam_last_prescaler(1, &fraction), 0);
  EXPECT_EQ(fraction, 256);
  EXPECT_EQ(vcam_last_prescaler(0, &fraction), -1);
  cam_vca_request rq{};
  rq.scale = 1;
  rq.prescaler_on = 1;
  const int w = 256, h = 192;
  std::uint32_t handle = 0;
  // Longer than the buffer: refused.
  int hbig = ioctl(fd, CAM_IOC_VCA_ADD, &rq);
  ASSERT_GT(hbig, 0);
  // The buffer is 256 * 192 + 128 = 49280 bytes, so this asks for a single byte too many. The
  // failed call leaves no mapping behind, which is why the removal below succeeds.
  EXPECT_EQ(mmap(nullptr, w * h + 129, PROT_READ | PROT_WRITE, MAP_SHARED, fd, hbig), MAP_FAILED);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(ioctl(fd, CAM_IOC_VCA_REMOVE, val(hbig)), 0);

  std::uint8_t *map = add_vca(fd, rq, handle, w * h + 128);
  auto *hdr = reinterpret_cast<vca_frame_header *>(map);
  hdr->source_id = 1 << 8;
  // The capture time has to be set before the buffer is armed, since arming may deliver the frame.
  // Clearing the log here leaves just the wait and the frame for the checks below.
  vcam_set_capture_time(1, 1234, 567890);
  vcam_events_clear();
  hdr->state = VCA_STATE_ARMED;
  ASSERT_EQ(wait_readable(fd), 1);
  EXPECT_EQ(hdr->capture_sec, 1234);
  EXPECT_EQ(hdr->capture_usec, 567890);
  EXPECT_NE(hdr->state, VCA_STATE_ARMED);
  std::vector<std::uint8_t> want(w * h);
  // The first frame after the open is number 0, so pattern 0 at the scaled size must match the
  // pixels after the 128-byte header.
  vcam_render_pattern_luma(0, w, h, want.data(), w);
  EXPECT_EQ(std::memcmp(map + 128, want.data(), want.size()), 0);
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind, VCAM_EV_WAIT);
  EXPECT_EQ(ev[0].result, 1);
  EXPECT_EQ(ev[1].kind, VCAM_EV_FRAME);
  EXPECT_EQ(ev[1].arg, 0u);

  // Still mapped: the driver refuses the removal.
  EXPECT_EQ(ioctl(fd, CAM_IOC_VCA_REMOVE, val(handle)), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(munmap(map, w * h + 128), 0);
  EXPECT_EQ(ioctl(fd, CAM_IOC_VCA_REMOVE, val(handle)), 0);
  // The handle went with the first removal, so a second one gets EINVAL, unlike the EBUSY of a
  // handle that is still mapped.
  EXPECT_EQ(ioctl(fd, CAM_IOC_VCA_REMOVE, val(handle)), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(close(fd), 0);
}

TEST_F(Vcam, OnlyTheDevicePathsAreServed) {
  // The names must match in full: a number past the last camera, no number and a doubled digit are
  // refused. The loader's name /dev/vca is no device path here.
  for (const char *path : {"/dev/cam4", "/dev/cam", "/dev/cam00", "/dev/vca"}) {
    errno = 0;
    EXPECT_EQ(open(path, O_RDWR), -1) << path;
    EXPECT_EQ(errno, ENOENT) << path;
  }
  // The encoder's path is looser than the camera's: a suffix other than a number is served too.
  int fd = open("/dev/ycbcr-anything", O_RDWR);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(close(fd), 0);
  // Other descriptors go to libc untouched.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(write(p[1], "x", 1), 1);
  fd_set set;
  FD_ZERO(&set);
  FD_SET(p[0], &set);
  timeval tv{0, 0};
  EXPECT_EQ(select(p[0] + 1, &set, nullptr, nullptr, &tv), 1);
  // The kernel refuses the camera's request on a pipe; qemu-user refuses a
  // request that it cannot translate with ENOSYS before the kernel sees it.
  EXPECT_EQ(ioctl(p[0], CAM_IOC_GET_PARAMS, nullptr), -1);
  EXPECT_TRUE(errno == ENOTTY || errno == ENOSYS) << strerror(errno);
  close(p[0]);
  close(p[1]);
  // Neither the refused opens nor the pipe may be counted, and the encoder's descriptor was
  // closed.
  vcam_counts c;
  vcam_get_counts(&c);
  EXPECT_EQ(c.open, 0);
}

TEST_F(Vcam, YcbcrResolutionStreamAndEncodedFrame) {
  vcam_ycbcr_clear_accepted();
  // A request for 640x480 is answered with a delivered size of 36x20. A refused request reports
  // the native 1280x720 instead, so the two outcomes cannot be confused.
  vcam_ycbcr_accept(640, 480, 36, 20);
  vcam_ycbcr_set_native(1280, 720);
  int fd = open("/dev/ycbcr0", O_RDWR);
  ASSERT_GE(fd, 0);
  cam_resolution_query q{};
  std::strcpy(q.text, "640x480");
  ASSERT_EQ(ioctl(fd, CAM_IOC_CHECK_RESOLUTION, &q), 0);
  EXPECT_EQ(q.valid, 1);
  EXPECT_EQ(q.width, 36);
  EXPECT_EQ(q.height, 20);
  // The text is compared exactly: a trailing character, a leading space, a capital X or a size not
  // on the list makes it invalid. The ioctl still returns 0; the refusal is in the valid field.
  for (const char *t : {"640x480!", " 640x480", "640X480", "320x240"}) {
    std::strcpy(q.text, t);
    ASSERT_EQ(ioctl(fd, CAM_IOC_CHECK_RESOLUTION, &q), 0);
    EXPECT_EQ(q.valid, 0) << t;
    EXPECT_EQ(q.width, 1280) << t;
    EXPECT_EQ(q.height, 720) << t;
  }
  const int w = 36, h = 20;
  cam_image_params p{};
  p.width = w;
  p.height = h;
  p.word440 = 1;
  ASSERT_EQ(ioctl(fd, CAM_IOC_SET_PARAMS, &p), 0);

  cam_vidstream_request st{};
  st.word0 = 2;
  st.byte4 = 1;
  st.width = w;
  st.height = h + 1;
  EXPECT_EQ(ioctl(fd, CAM_IOC_VIDSTREAM_CREATE, &st), -1);  // not the programmed size
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ioctl(fd, CAM_IOC_ENCODE_ADD, val(2)), -1);  // no stream yet
  st.height = h;
  ASSERT_EQ(ioctl(fd, CAM_IOC_VIDSTREAM_CREATE, &st), 0);
  // Both sides are rounded up to a multiple of 16, 36 to 48 and 20 to 32, at two bytes a pixel:
  // 3072 bytes.
  const std::uint32_t length = 48 * 32 * 2;
  int vmem = ioctl(fd, CAM_IOC_ALLOC_VMEM_BUFFER, val(length));
  ASSERT_GT(vmem, 0);
  int req = ioctl(fd, CAM_IOC_ENCODE_ADD, val(2));
  ASSERT_GT(req, 0);
  // Two mappings of one descriptor, told apart by their handles: the request block here and the
  // frame memory below. The block names the frame memory by its handle and length, so the read
  // knows where to deliver.
  auto *cb = static_cast<cam_encode_request *>(
      mmap(nullptr, CAM_ENCODE_REQUEST_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, req));
  ASSERT_NE(cb, MAP_FAILED);
  cb->word0 = 2;
  cb->buffer_handle = static_cast<std::uint32_t>(vmem);
  cb->buffer_length = static_cast<std::int32_t>(length);
  auto *frame = static_cast<std::uint8_t *>(
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, vmem));
  ASSERT_NE(frame, MAP_FAILED);

  std::vector<std::uint8_t> fixture(length + 10);
  // The bytes after the first 100 are not zero in the source: byte 100 is 700 mod 256 = 188. A
  // zero at frame[100] thus shows that the copy stopped at the given length and the rest was
  // cleared.
  for (size_t i = 0; i < fixture.size(); ++i) fixture[i] = static_cast<std::uint8_t>(i * 7);
  vcam_set_scene_bytes(fixture.data(), 100);
  cb->word584 = 2;
  ASSERT_EQ(ioctl(fd, CAM_IOC_ENCODE_READ, val(req)), 0);
  ASSERT_EQ(wait_readable(fd), 1);
  // The reported length is that of the unpadded picture, 2 * 36 * 20 = 1440, though the scene
  // supplied just 100 bytes.
  EXPECT_EQ(cb->data_length, 2 * w * h);
  EXPECT_EQ(std::memcmp(frame, fixture.data(), 100), 0);
  EXPECT_EQ(frame[100], 0);
  EXPECT_EQ(frame[length - 1], 0);

  vcam_set_data_length_excess(5);
  vcam_set_scene_bytes(nullptr, 0);
  ASSERT_EQ(ioctl(fd, CAM_IOC_ENCODE_READ, val(req)), 0);
  ASSERT_EQ(wait_readable(fd), 1);
  // With the excess set, the reported length is 3072 + 5 = 3077, more than the mapping holds. A
  // client must bound its reads by its own buffer length.
  EXPECT_EQ(cb->data_length, static_cast<std::int32_t>(length) + 5);
  EXPECT_NE(frame[1], 0);  // the pattern's luma: not the fixture's zeros

  // The teardown order: each handle goes back after its mapping.
  EXPECT_EQ(ioctl(fd, CAM_IOC_VIDSTREAM_DESTROY, nullptr), 0);
  EXPECT_EQ(ioctl(fd, CAM_IOC_FREE_VMEM_BUFFER, val(vmem)), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(munmap(frame, length), 0);
  EXPECT_EQ(ioctl(fd, CAM_IOC_FREE_VMEM_BUFFER, val(vmem)), 0);
  EXPECT_EQ(munmap(cb, CAM_ENCODE_REQUEST_SIZE), 0);
  EXPECT_EQ(ioctl(fd, CAM_IOC_ENCODE_REMOVE, val(req)), 0);
  EXPECT_EQ(close(fd), 0);
}

TEST_F(Vcam, FailedRequestsMakeTheirMappingFail) {
  int fd = open("/dev/cam0", O_RDWR);
  ASSERT_GE(fd, 0);
  cam_vca_request rq{};
  rq.scale = 2;
  // The count picks the call that fails: the first add succeeds and the second gets ENOMEM. The
  // mmap and open failures below use 1, the next call.
  vcam_fail_ioctl(CAM_IOC_VCA_ADD, 2, ENOMEM);
  int h1 = ioctl(fd, CAM_IOC_VCA_ADD, &rq);
  EXPECT_GT(h1, 0);
  int h2 = ioctl(fd, CAM_IOC_VCA_ADD, &rq);
  EXPECT_EQ(h2, -1);
  EXPECT_EQ(errno, ENOMEM);
  errno = 0;
  // A client that does not check the add passes its -1 on as the offset. It must get a failed
  // mapping, not another buffer.
  EXPECT_EQ(mmap(nullptr, 320 * 240 + 128, PROT_READ | PROT_WRITE, MAP_SHARED, fd, h2), MAP_FAILED);
  EXPECT_EQ(errno, EINVAL);
  vcam_fail_mmap(1, EAGAIN);
  EXPECT_EQ(mmap(nullptr, 320 * 240 + 128, PROT_READ | PROT_WRITE, MAP_SHARED, fd, h1), MAP_FAILED);
  EXPECT_EQ(errno, EAGAIN);
  rq.scale = 5;
  EXPECT_EQ(ioctl(fd, CAM_IOC_VCA_ADD, &rq), -1);
  EXPECT_EQ(ioctl(fd, CAM_IOC_VIDSTREAM_DESTROY, nullptr), -1);  // not a VCA request
  EXPECT_EQ(errno, ENOTTY);

  vcam_fail_open(1, EACCES);
  EXPECT_EQ(open("/dev/cam0", O_RDWR), -1);
  EXPECT_EQ(errno, EACCES);

  auto ev = events();
  ASSERT_GE(ev.size(), 4u);
  // Entries 1 and 2 are the two adds. The first keeps a copy of the request record, and the second
  // shows that an injected failure is logged like a real one.
  EXPECT_EQ(ev[1].kind, VCAM_EV_IOCTL);
  EXPECT_EQ(ev[1].request, CAM_IOC_VCA_ADD);
  EXPECT_EQ(ev[1].record_size, sizeof(cam_vca_request));
  EXPECT_EQ(ev[1].record[4], 2);  // scale
  EXPECT_EQ(ev[2].result, -1);
  EXPECT_EQ(ev[2].error, ENOMEM);

  // Closing with a buffer still registered releases it, and says so.
  vcam_events_clear();
  EXPECT_EQ(close(fd), 0);
  // The buffer of h1 is still registered, as its mapping failed and it was never removed. The
  // other adds failed, so the close releases exactly one.
  released_by_close_ = 1;
  vcam_counts c;
  vcam_get_counts(&c);
  EXPECT_EQ(c.released_by_close, start_.released_by_close + 1);
  ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, VCAM_EV_CLOSE);
  EXPECT_EQ(ev[0].leftover, 1);
}

TEST_F(Vcam, FramesArePacedAtTheRate) {
  vcam_set_rate(50);
  const Camera cam = open_camera();
  ASSERT_GE(cam.fd, 0);
  std::vector<double> times;
  for (int i = 0; i < 4; ++i) times.push_back(next_capture(cam.fd, cam.header()));
  // 20 ms apart at least (to the microsecond of the stamps).
  for (int i = 1; i < 4; ++i) EXPECT_GE(times[i] - times[i - 1], 0.0199) << i;
  // Frame numbers count up.
  auto ev = events();
  std::vector<std::uint32_t> seq;
  for (auto &e : ev)
    if (e.kind == VCAM_EV_FRAME) seq.push_back(e.arg);
  EXPECT_EQ(seq, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  close_camera(cam);
}

// Frames skipped on purpose keep the schedule: the next frame written is
// stamped that many intervals later, and the frame events number it among
// all the frames made. Only the device named skips, from the call on.
TEST_F(Vcam, SkippedFramesKeepTheSchedule) {
  vcam_set_rate(50);
  const Camera cam = open_camera();
  ASSERT_GE(cam.fd, 0);
  EXPECT_EQ(vcam_set_skip(1, "every:2"), 0);  // another camera
  ASSERT_EQ(vcam_set_skip(0, "burst:1:2"), 0);
  std::vector<double> times;
  for (int i = 0; i < 4; ++i) times.push_back(next_capture(cam.fd, cam.header()));
  EXPECT_GE(times[1] - times[0], 3 * 0.0199);
  EXPECT_GE(times[2] - times[1], 0.0199);
  std::vector<std::uint32_t> seq;
  std::vector<std::uint64_t> made;
  for (const vcam_event &e : events())
    if (e.kind == VCAM_EV_FRAME) {
      seq.push_back(e.arg);
      made.push_back(e.length);
    }
  EXPECT_EQ(seq, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(made, (std::vector<std::uint64_t>{0, 3, 4, 5}));

  // Patterns that are none of the forms change nothing.
  for (const char *bad : {"every:1", "every:", "every:3x", "every:-3", "burst:2",
                          "burst:2:", "burst::2", "skip", "every 3"})
    EXPECT_EQ(vcam_set_skip(0, bad), -1) << bad;
  for (const char *none : {"none", ""}) EXPECT_EQ(vcam_set_skip(0, none), 0) << none;
  EXPECT_EQ(vcam_set_skip(0, nullptr), 0);
  vcam_events_clear();
  for (int i = 0; i < 2; ++i) (void)next_capture(cam.fd, cam.header());
  made.clear();
  for (const vcam_event &e : events())
    if (e.kind == VCAM_EV_FRAME) made.push_back(e.length);
  EXPECT_EQ(made, (std::vector<std::uint64_t>{6, 7}));
  close_camera(cam);
}

// A poll on the device itself waits for the frame and takes its post, as a
// select does: the next poll, with nothing armed, finds nothing.
TEST_F(Vcam, PollOnTheDeviceWaitsForTheFrameAndTakesItsPost) {
  vcam_set_sensor(0, 64, 48);
  int fd = open("/dev/cam0", O_RDWR);
  ASSERT_GE(fd, 0);
  cam_vca_request rq{};
  std::uint32_t handle = 0;
  std::uint8_t *map = add_vca(fd, rq, handle, 64 * 48 + 128);
  auto *hdr = reinterpret_cast<vca_frame_header *>(map);
  hdr->state = VCA_STATE_ARMED;
  pollfd p{fd, POLLIN, 0};
  // The limit of 5 s ends the test with a failure, not a hang, if no frame comes.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_TRUE(p.revents & POLLIN);
  EXPECT_NE(hdr->state, VCA_STATE_ARMED);
  p.revents = 0;
  // Delivery has left the buffer unarmed and the first poll has used up the post, so a poll that
  // does not wait must return 0.
  EXPECT_EQ(poll(&p, 1, 0), 0);
  EXPECT_EQ(munmap(map, 64 * 48 + 128), 0);
  EXPECT_EQ(ioctl(fd, CAM_IOC_VCA_REMOVE, val(handle)), 0);
  EXPECT_EQ(close(fd), 0);
}

// A stalled device delivers its allowance of frames and then nothing, until
// it is resumed; set through the control API or the environment.
TEST_F(Vcam, StalledDeviceDeliversNothingUntilResumed) {
  for (const bool from_environment : {false, true}) {
    SCOPED_TRACE(from_environment ? "VCAM_STALL_AFTER" : "vcam_stall");
    if (from_environment) {
      // The variable takes effect in vcam_reset, so it must be set before that call and can be
      // removed right after it. The rate is then set again, as the reset may have changed it.
      setenv("VCAM_STALL_AFTER", "2", 1);
      vcam_reset();
      unsetenv("VCAM_STALL_AFTER");
      vcam_set_rate(0);
    } else {
      vcam_stall(VCAM_ALL_DEVICES, 5);
      // The setting for one device overrides the one for all devices. With an allowance of 5 the
      // third frame would arrive and the timed select below would return 1.
      vcam_stall(0, 2);
    }
    vcam_set_sensor(0, 64, 48);
    int fd = open("/dev/cam0", O_RDWR);
    ASSERT_GE(fd, 0);
    cam_vca_request rq{};
    std::uint32_t handle = 0;
    std::uint8_t *map = add_vca(fd, rq, handle, 64 * 48 + 128);
    auto *hdr = reinterpret_cast<vca_frame_header *>(map);
    double last = 0;
    for (int i = 0; i < 2; ++i) last = next_capture(fd, hdr);
    // This third arming exceeds the allowance of two, so the request stays pending through the 50
    // ms select.
    hdr->state = VCA_STATE_ARMED;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval limit{0, 50000};
    EXPECT_EQ(select(fd + 1, &set, nullptr, nullptr, &limit), 0);
    EXPECT_EQ(hdr->state, VCA_STATE_ARMED);  // still waiting for its frame

    vcam_resume(from_environment ? VCAM_ALL_DEVICES : 0);
    // The buffer is not armed again: the pending request is served once the stall ends.
    ASSERT_EQ(wait_readable(fd), 1);
    // The frame is stamped when it is delivered, not when it was armed. The stall lasted about 50
    // ms, so the stamp lies at least 45 ms after the last one, with 5 ms of slack.
    EXPECT_GE(hdr->capture_sec + hdr->capture_usec * 1e-6 - last, 0.045);
    EXPECT_EQ(munmap(map, 64 * 48 + 128), 0);
    EXPECT_EQ(ioctl(fd, CAM_IOC_VCA_REMOVE, val(handle)), 0);
    EXPECT_EQ(close(fd), 0);
    // The first pass resumed device 0 alone, so its stall of all devices is lifted here before the
    // next pass.
    vcam_resume(VCAM_ALL_DEVICES);
  }
}

// What a kernel driver answers to a client's mistakes; nothing is left
// behind (the fixture's counts).
TEST_F(Vcam, BadClientInputGetsTheDriversErrors) {
  int fd = open("/dev/cam0", O_RDWR);
  ASSERT_GE(fd, 0);
  cam_image_params params{};
  // A code that differs in number, record size or type is unknown to the camera and gets ENOTTY. A
  // known code gets EFAULT for a null record and EINVAL for a handle that does not exist.
  const struct {
    const char *what;
    unsigned long request;
    void *arg;
    int err;
  } requests[] = {
      {"unknown number", CAM_IOC(CAM_IOC_DIR_READ, CAM_IOC_TYPE, 0x7f, sizeof(cam_image_params)),
       &params, ENOTTY},
      {"record size not the code's",
       CAM_IOC(CAM_IOC_DIR_READ, CAM_IOC_TYPE, 0x14, sizeof(cam_image_params) - 4), &params,
       ENOTTY},
      {"other type", CAM_IOC(CAM_IOC_DIR_READ, 0x56, 0x14, sizeof(cam_image_params)), &params,
       ENOTTY},
      {"encoder request on a VCA camera", CAM_IOC_ENCODE_ADD, val(2), ENOTTY},
      {"no record", CAM_IOC_GET_PARAMS, nullptr, EFAULT},
      {"removal of an unknown handle", CAM_IOC_VCA_REMOVE, val(0x12345), EINVAL},
  };
  for (const auto &r : requests) {
    errno = 0;
    EXPECT_EQ(ioctl(fd, r.request, r.arg), -1) << r.what;
    EXPECT_EQ(errno, r.err) << r.what;
  }

  cam_vca_request rq{};
  rq.scale = 2;  // 320x240 of the 1280x960 sensor
  const int handle = ioctl(fd, CAM_IOC_VCA_ADD, &rq);
  ASSERT_GT(handle, 0);
  const size_t length = 320 * 240 + VCA_FRAME_HEADER_SIZE;
  // Each row spoils one argument of a mapping that would otherwise be valid, so the EINVAL can be
  // traced to that argument.
  const struct {
    const char *what;
    size_t length;
    int flags;
    off_t offset;
  } maps[] = {
      {"unknown offset", length, MAP_SHARED, 0x7000},
      {"offset of no request", length, MAP_SHARED, 0},
      {"longer than the buffer", length + 1, MAP_SHARED, handle},
      {"no length", 0, MAP_SHARED, handle},
      {"private mapping", length, MAP_PRIVATE, handle},
  };
  for (const auto &m : maps) {
    errno = 0;
    EXPECT_EQ(mmap(nullptr, m.length, PROT_READ | PROT_WRITE, m.flags, fd, m.offset), MAP_FAILED)
        << m.what;
    EXPECT_EQ(errno, EINVAL) << m.what;
  }
  // A mapping left by one of the refused calls would make this removal fail with EBUSY.
  EXPECT_EQ(ioctl(fd, CAM_IOC_VCA_REMOVE, val(static_cast<std::uint32_t>(handle))), 0);
  EXPECT_EQ(close(fd), 0);

  // A closed descriptor is no longer the camera's (qemu-user refuses the
  // camera's request with ENOSYS before the kernel sees the descriptor).
  errno = 0;
  // Nothing may be opened between the close and these calls: the system could give the same number
  // to the new descriptor, and EBADF would not come.
  EXPECT_EQ(ioctl(fd, CAM_IOC_GET_PARAMS, &params), -1);
  EXPECT_TRUE(errno == EBADF || errno == ENOSYS) << strerror(errno);
  errno = 0;
  EXPECT_EQ(mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, handle), MAP_FAILED);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(close(fd), -1);
  EXPECT_EQ(errno, EBADF);
}

// Two cameras with their own sensors deliver independently; a buffer belongs
// to the descriptor that added it.
TEST_F(Vcam, TwoCamerasAtOnce) {
  vcam_set_sensor(0, 640, 480);
  vcam_set_sensor(3, 160, 120);
  int a = open("/dev/cam0", O_RDWR), b = open("/dev/cam3", O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  cam_image_params pa{}, pb{};
  ASSERT_EQ(ioctl(a, CAM_IOC_GET_PARAMS, &pa), 0);
  ASSERT_EQ(ioctl(b, CAM_IOC_GET_PARAMS, &pb), 0);
  EXPECT_EQ(pa.width, 640);
  EXPECT_EQ(pb.width, 160);

  cam_vca_request rq{};
  rq.scale = 1;
  std::uint32_t ha = 0, hb = 0;
  const size_t la = 320 * 240 + VCA_FRAME_HEADER_SIZE, lb = 80 * 60 + VCA_FRAME_HEADER_SIZE;
  std::uint8_t *ma = add_vca(a, rq, ha, la);
  std::uint8_t *mb = add_vca(b, rq, hb, lb);
  // Handles differ between the cameras too. If both had the same number, the cross checks below
  // would reach camera 3's own buffer and prove nothing.
  ASSERT_NE(ha, hb);
  errno = 0;
  EXPECT_EQ(mmap(nullptr, la, PROT_READ, MAP_SHARED, b, ha), MAP_FAILED);  // camera 0's buffer
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ioctl(b, CAM_IOC_VCA_REMOVE, val(ha)), -1);
  EXPECT_EQ(errno, EINVAL);

  // Only the armed camera's descriptor becomes readable.
  reinterpret_cast<vca_frame_header *>(mb)->state = VCA_STATE_ARMED;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(a, &set);
  FD_SET(b, &set);
  // Camera 0 has a buffer that is mapped but not armed, so one descriptor is ready and select
  // returns 1.
  ASSERT_EQ(select(std::max(a, b) + 1, &set, nullptr, nullptr, nullptr), 1);
  EXPECT_FALSE(FD_ISSET(a, &set));
  EXPECT_TRUE(FD_ISSET(b, &set));
  std::vector<std::uint8_t> want(80 * 60);
  // Frame numbers are counted per camera: this is frame 0 of camera 3, and camera 0 below also
  // starts with pattern 0 although a frame has been delivered before.
  vcam_render_pattern_luma(0, 80, 60, want.data(), 80);
  EXPECT_EQ(std::memcmp(mb + VCA_FRAME_HEADER_SIZE, want.data(), want.size()), 0);

  reinterpret_cast<vca_frame_header *>(ma)->state = VCA_STATE_ARMED;
  ASSERT_EQ(wait_readable(a), 1);
  want.assign(320 * 240, 0);
  vcam_render_pattern_luma(0, 320, 240, want.data(), 320);
  EXPECT_EQ(std::memcmp(ma + VCA_FRAME_HEADER_SIZE, want.data(), want.size()), 0);

  EXPECT_EQ(munmap(ma, la), 0);
  EXPECT_EQ(munmap(mb, lb), 0);
  EXPECT_EQ(ioctl(a, CAM_IOC_VCA_REMOVE, val(ha)), 0);
  EXPECT_EQ(ioctl(b, CAM_IOC_VCA_REMOVE, val(hb)), 0);
  EXPECT_EQ(close(a), 0);
  EXPECT_EQ(close(b), 0);
}

}  // namespace
