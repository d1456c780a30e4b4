// The virtual camera's wait seen from two threads: it blocks until a frame
// is asked for, and a signal to the waiting thread interrupts it.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <brisel5/cam_ioctl.h>
#include "vcam.h"
#include "vcam_client.h"
#include "vcam_fixture.h"

namespace {

using VcamThreads = framefeed_test::VcamTest;
using vcam_test::wait_readable;

// The handler does nothing, but it has to exist: the default action of SIGUSR1 would end the
// process, while a handler that returns makes the blocked call fail with EINTR.
void on_signal(int) {}

TEST_F(VcamThreads, WaitBlocksUntilAskedAndASignalInterruptsIt) {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  int fd = open("/dev/cam0", O_RDWR);
  ASSERT_GE(fd, 0);
  // errno belongs to the thread that made the call, so the waiter copies its own into err for the
  // main thread to read. done is stored last: once it reads true, result and err are set.
  std::atomic<int> result{0}, err{0};
  std::atomic<bool> done{false};
  pthread_t waiter{};
  std::thread t([&] {
    waiter = pthread_self();
    int r = wait_readable(fd);  // nothing asked for: blocks
    err = errno;
    result = r;
    done = true;
  });
  while (vcam_event_count() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Time for a wait that wrongly returns at once to set done, so that the next check would catch
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done);
  // The signal is repeated because one that arrives just before the thread blocks runs the handler
  // and interrupts nothing. t is joined only after the loop, so its handle stays valid even if the
  // thread ends between the check and the kill.
  while (!done) {
    pthread_kill(t.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  t.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, EINTR);

  // Nothing is asked for here either, so these waits return only through the injected errors. The
  // EINTR case also shows that wait_readable hands the interruption to its caller instead of
  // waiting again.
  vcam_fail_select(1, EIO);
  EXPECT_EQ(wait_readable(fd), -1);
  EXPECT_EQ(errno, EIO);
  vcam_fail_select(1, EINTR);
  EXPECT_EQ(wait_readable(fd), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(close(fd), 0);
  sigaction(SIGUSR1, &old, nullptr);
}

// A resume from another thread ends a wait without limit on a stalled
// device with its frame.
TEST_F(VcamThreads, ResumeEndsAWaitInProgress) {
  vcam_set_sensor(1, 64, 48);
  int fd = open("/dev/cam1", O_RDWR);
  ASSERT_GE(fd, 0);
  cam_vca_request rq{};
  const int handle = ioctl(fd, CAM_IOC_VCA_ADD, &rq);
  ASSERT_GT(handle, 0);
  void *map = mmap(nullptr, 64 * 48 + 128, PROT_READ | PROT_WRITE, MAP_SHARED, fd, handle);
  ASSERT_NE(map, MAP_FAILED);
  // Stalled before the buffer is armed, or the frame could arrive before the resume has any part
  // in it.
  vcam_stall(1, 0);
  static_cast<vca_frame_header *>(map)->state = VCA_STATE_ARMED;
  // The 50 ms make it likely, though not certain, that the main thread is already waiting when the
  // resume comes.
  std::thread resumer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vcam_resume(1);
  });
  EXPECT_EQ(wait_readable(fd), 1);
  resumer.join();
  EXPECT_EQ(munmap(map, 64 * 48 + 128), 0);
  EXPECT_EQ(ioctl(fd, CAM_IOC_VCA_REMOVE, vcam_test::val(static_cast<std::uint32_t>(handle))), 0);
  EXPECT_EQ(close(fd), 0);
}

// Devices on threads of their own, whose frames are drawn side by side,
// while another thread changes the scene and a third adds and removes
// buffers: every frame is whole, either the pattern at the device's frame
// number or the still image (a grey of 77).
TEST_F(VcamThreads, FramesDrawnSideBySideAreWholeWhileScenesAndBuffersChange) {
  constexpr int kW = 320, kH = 240, kFrames = 60;
  const std::string grey = ::testing::TempDir() + "vcam-threads-grey.pgm";
  {
    std::FILE *f = std::fopen(grey.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // A binary PGM of 8 by 6 takes 48 bytes of samples. With one grey throughout, the image stays
    // 77 everywhere when drawn at 320x240.
    std::fprintf(f, "P5\n8 6\n255\n");
    for (int i = 0; i < 48; ++i) std::fputc(77, f);
    std::fclose(f);
  }
  vcam_set_sensor(-1, kW, kH);
  // running counts the two clients and keeps the scene and buffer loops going. Clients add
  // failures to bad instead of asserting, since an early return would skip --running and those
  // loops would not end.
  std::atomic<int> running{2}, bad{0};
  const auto client = [&](int camera) {
    const std::string path = "/dev/cam" + std::to_string(camera);
    const int fd = open(path.c_str(), O_RDWR);
    cam_vca_request rq{};
    // A failed open or add leads to MAP_FAILED, which skips the frame loop, counts once in bad and
    // still reaches --running.
    const int handle = fd >= 0 ? ioctl(fd, CAM_IOC_VCA_ADD, &rq) : -1;
    auto *map = static_cast<std::uint8_t *>(
        handle > 0 ? mmap(nullptr, kW * kH + 128, PROT_READ | PROT_WRITE, MAP_SHARED, fd, handle)
                   : MAP_FAILED);
    std::vector<std::uint8_t> want(kW * kH);
    for (int i = 0; map != MAP_FAILED && i < kFrames; ++i) {
      reinterpret_cast<vca_frame_header *>(map)->state = VCA_STATE_ARMED;
      if (wait_readable(fd) != 1) {
        ++bad;
        break;
      }
      const std::uint8_t *pixels = map + VCA_FRAME_HEADER_SIZE;
      // Pass i expects pattern i, so each arming must use up one frame number, also when the still
      // image was drawn: the fifth pass compares with pattern 4.
      vcam_render_pattern_luma(static_cast<std::uint32_t>(i), kW, kH, want.data(), kW);
      // A frame that is part grey and part pattern fails both comparisons and is counted.
      const bool still =
          std::all_of(pixels, pixels + kW * kH, [](std::uint8_t v) { return v == 77; });
      if (!still && std::memcmp(pixels, want.data(), want.size()) != 0) ++bad;
    }
    if (map == MAP_FAILED) ++bad;
    if (map != MAP_FAILED) munmap(map, kW * kH + 128);
    if (handle > 0)
      ioctl(fd, CAM_IOC_VCA_REMOVE, vcam_test::val(static_cast<std::uint32_t>(handle)));
    if (fd >= 0) close(fd);
    --running;
  };
  std::thread a(client, 0), b(client, 1);
  std::thread scenes([&] {
    for (int k = 0; running > 0; ++k) {
      if (k % 2)
        vcam_set_scene_pattern();
      else
        EXPECT_EQ(vcam_load_scene(grey.c_str(), nullptr, 0), 0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::thread buffers([&] {
    const int fd = open("/dev/cam2", O_RDWR);
    cam_vca_request rq{};
    while (fd >= 0 && running > 0) {
      const int handle = ioctl(fd, CAM_IOC_VCA_ADD, &rq);
      EXPECT_GT(handle, 0);
      EXPECT_EQ(ioctl(fd, CAM_IOC_VCA_REMOVE, vcam_test::val(static_cast<std::uint32_t>(handle))),
                0);
    }
    if (fd >= 0) close(fd);
  });
  // The clients are joined first, as their end brings running to 0 and lets the other two loops
  // finish. The grey file is removed only once the scene thread can no longer load it.
  a.join();
  b.join();
  scenes.join();
  buffers.join();
  EXPECT_EQ(bad, 0);
  std::remove(grey.c_str());
}

}  // namespace
