// The raster-memory stand-in's outstanding count under allocations from
// several threads at once.
#include <gtest/gtest.h>
#include <qpix.h>
#include <qpix_debug.h>

#include <cstddef>
#include <thread>
#include <vector>

namespace {

TEST(QpixThreads, CountsStayRightAcrossThreads) {
  const int before = qpix_debug_outstanding();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) {
        void *p = qpix_malloc(static_cast<size_t>(i), 0);
        ASSERT_NE(p, nullptr);
        qpix_free(p);
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(qpix_debug_outstanding(), before);
}

}  // namespace
