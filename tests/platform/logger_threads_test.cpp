// The logger's reporter called from several threads at once.
#include <gtest/gtest.h>
#include <logger.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stderr_capture.h"

namespace {

using framefeed_test::capture_stderr;

// Four threads write 200 lines each, with the thread and line number in the text, so all 800 lines
// differ. A line torn by another thread matches none of the expected ones.
TEST(LoggerThreads, LinesOfConcurrentThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  const std::string out = capture_stderr([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i)
          logger_reporter(-2, "t.cpp", "worker", t, "thread %d line %d %s\n", t, i,
                          "padding padding padding");
      });
    // Joining inside the lambda keeps every write within the capture, which restores standard
    // error once the lambda returns.
    for (auto &th : threads) th.join();
  });
  // Sets, because the order between threads is arbitrary.
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      expected.insert("[error] t.cpp:" + std::to_string(t) + " worker: thread " +
                      std::to_string(t) + " line " + std::to_string(i) +
                      " padding padding padding");
  std::set<std::string> got;
  size_t start = 0;
  // After the loop start is one past the last newline, which equals out.size() only when nothing
  // follows that newline.
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    got.insert(out.substr(start, nl - start));
  EXPECT_EQ(start, out.size()) << "output ends in a partial line";
  EXPECT_EQ(got, expected);
}

}  // namespace
