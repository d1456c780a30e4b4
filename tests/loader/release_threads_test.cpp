// Copied planes released from other threads while the loader keeps loading:
// every plane goes back exactly once, however many threads try.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <qpix.h>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace {

using VcaTest = framefeed_test::VcamTest;

TEST_F(VcaTest, PlanesReleasedByRacingThreadsGoBackOnce) {
  constexpr int kFrames = 400;
  constexpr int kReleasers = 4;
  ldr_loader *l = ldr_create("/dev/vca", "80x60", 0);
  ASSERT_NE(l, nullptr);
  std::vector<uint8_t *> planes(kFrames, nullptr);
  std::atomic<int> loaded{0};
  std::atomic<int> accepted{0};
  std::vector<std::thread> releasers;
  for (int t = 0; t < kReleasers; ++t)
    releasers.emplace_back([&, t] {
      // Every thread tries every plane, half of them through the loader and
      // half with a null loader.
      for (int i = 0; i < kFrames; ++i) {
        while (loaded.load(std::memory_order_acquire) <= i) std::this_thread::yield();
        accepted += ldr_image_release((i + t) % 2 ? l : nullptr, planes[i]);
      }
    });
  for (int i = 0; i < kFrames; ++i) {
    ldr_image img{};
    EXPECT_EQ(ldr_load(l, &img), 1);
    planes[i] = img.data[0];
    loaded.store(i + 1, std::memory_order_release);
  }
  for (auto &t : releasers) t.join();
  EXPECT_EQ(accepted.load(), kFrames);
  ldr_delete(l);
}

}  // namespace
