// Copied planes released from other threads: while the loader keeps loading,
// and by several threads racing for the same planes.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <qpix.h>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace {

using ReleaseThreads = framefeed_test::VcamTest;

// Releases on other threads while the loader keeps loading: each plane is
// released once, alternately through the loader and with a null loader, and
// every thread also offers a pointer the library never handed out. (Several
// threads releasing one plane while loads go on is not a fair test: once the
// plane is back, the next load may get the same address, and a late second
// release of the old pointer is then the new plane's release.)
TEST_F(ReleaseThreads, PlanesReleasedOnOtherThreadsWhileLoading) {
  constexpr int kFrames = 400;
  constexpr int kReleasers = 4;
  ldr_loader *l = ldr_create("/dev/vca", "80x60", 0);
  ASSERT_NE(l, nullptr);
  std::vector<uint8_t *> planes(kFrames, nullptr);
  std::atomic<int> loaded{0};
  std::atomic<int> accepted{0};
  std::atomic<int> foreign_accepted{0};
  std::vector<std::thread> releasers;
  for (int t = 0; t < kReleasers; ++t)
    releasers.emplace_back([&, t] {
      uint8_t foreign[16] = {};
      for (int i = t; i < kFrames; i += kReleasers) {
        while (loaded.load(std::memory_order_acquire) <= i) std::this_thread::yield();
        accepted += ldr_image_release(i % 2 ? l : nullptr, planes[i]);
        foreign_accepted += ldr_image_release(i % 2 ? nullptr : l, foreign);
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
  EXPECT_EQ(foreign_accepted.load(), 0);
  ldr_delete(l);
}

// Every thread releases every plane at once: each plane goes back exactly
// once, however many threads try, through the loader or a null one.
TEST_F(ReleaseThreads, PlanesReleasedByRacingThreadsGoBackOnce) {
  constexpr int kFrames = 200;
  constexpr int kReleasers = 4;
  ldr_loader *l = ldr_create("/dev/vca", "80x60", 0);
  ASSERT_NE(l, nullptr);
  std::vector<uint8_t *> planes;
  for (int i = 0; i < kFrames; ++i) {
    ldr_image img{};
    ASSERT_EQ(ldr_load(l, &img), 1);
    planes.push_back(img.data[0]);
  }
  std::atomic<bool> go{false};
  std::atomic<int> accepted{0};
  std::vector<std::thread> releasers;
  for (int t = 0; t < kReleasers; ++t)
    releasers.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int i = 0; i < kFrames; ++i)
        accepted += ldr_image_release((i + t) % 2 ? l : nullptr, planes[i]);
    });
  go.store(true, std::memory_order_release);
  for (auto &t : releasers) t.join();
  EXPECT_EQ(accepted.load(), kFrames);
  ldr_delete(l);
}

}  // namespace
