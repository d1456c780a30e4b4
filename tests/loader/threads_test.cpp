// Threads: passed frames released from other threads while a load runs, and
// loaders loading at the same time (they share the clock offset).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace {

using LoaderThreads = framefeed_test::VcamTest;

// Carries plane pointers from the loading thread to the releasers. m_ guards both q_ and closed_;
// the queue does not own the planes, so whoever pops one has to release it.
class FrameQueue {
 public:
  void push(uint8_t *p) {
    std::lock_guard<std::mutex> lock(m_);
    q_.push_back(p);
    cv_.notify_one();
  }
  void close() {
    std::lock_guard<std::mutex> lock(m_);
    closed_ = true;
    // Every waiter has to see closed_: with notify_one, the other releasers could stay blocked in
    // pop() and the joins would hang.
    cv_.notify_all();
  }
  // Null once closed and drained.
  uint8_t *pop() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return closed_ || !q_.empty(); });
    // Closing does not discard frames: after close(), pop() still hands out what was queued and
    // returns null only when nothing is left.
    if (q_.empty()) return nullptr;
    uint8_t *p = q_.front();
    q_.pop_front();
    return p;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<uint8_t *> q_;
  bool closed_ = false;
};

TEST_F(LoaderThreads, PassedFramesReleasedFromOtherThreadsWhileLoading) {
  constexpr int kFrames = 150;
  constexpr int kReleasers = 3;
  ldr_loader *l = ldr_create("/dev/vca", "80x60@", 0);
  ASSERT_NE(l, nullptr);
  FrameQueue queue;
  std::atomic<int> released{0}, refused{0};
  std::vector<std::thread> releasers;
  for (int i = 0; i < kReleasers; ++i)
    releasers.emplace_back([&] {
      while (uint8_t *p = queue.pop()) {
        // The frame is readable until it is given back.
        volatile uint8_t sample = p[0];
        (void)sample;
        if (ldr_image_release(l, p) == 1)
          ++released;
        else
          ++refused;
      }
    });
  int loaded = 0;
  for (int i = 0; i < kFrames; ++i) {
    ldr_image img{};
    // A break, not an ASSERT: returning here would destroy joinable threads, which ends the
    // process. The shortfall shows in the loaded count instead.
    if (ldr_load(l, &img) != 1) break;
    ++loaded;
    queue.push(img.data[0]);
  }
  // Must come before the joins, since the releasers leave their loop only on a null from pop().
  queue.close();
  for (auto &t : releasers) t.join();
  EXPECT_EQ(loaded, kFrames);
  EXPECT_EQ(released.load(), kFrames);
  EXPECT_EQ(refused.load(), 0);
  // Read after the joins, when no releaser can still be changing the record: each passed frame has
  // left the loader's list before the delete.
  EXPECT_EQ(l->vmem_count, 0);
  EXPECT_EQ(l->vmem_list, nullptr);
  ldr_delete(l);
  EXPECT_TRUE(log_.from("ldr_terminate_request_vca").empty());
}

TEST_F(LoaderThreads, LoadersLoadAtTheSameTime) {
  constexpr int kFrames = 40;
  const char *resolutions[] = {"80x60", "80x60@"};
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Camera 0 loads copies from /dev/vca_camera_00 while camera 1 passes frames through from
  // /dev/vca_camera_01, so both modes run side by side.
  for (int camera = 0; camera < 2; ++camera)
    threads.emplace_back([&, camera] {
      const std::string name = std::string("/dev/vca_camera_0") + static_cast<char>('0' + camera);
      ldr_loader *l = ldr_create(name.c_str(), resolutions[camera], 0);
      if (!l) {
        ++failures;
        return;
      }
      for (int i = 0; i < kFrames; ++i) {
        ldr_image img{};
        if (ldr_load(l, &img) != 1 || img.timestamp == 0) ++failures;
        if (ldr_image_release(l, img.data[0]) != 1) ++failures;
      }
      ldr_delete(l);
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
