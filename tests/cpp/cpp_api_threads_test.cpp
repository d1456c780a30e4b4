// Pass-through frames handed to another thread: released there while the
// loader loads, and the loader's deletion left to the last release.
#include <gtest/gtest.h>
#include <vcam.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <framefeed/framefeed.hpp>

#include "vcam_fixture.h"

namespace {

using CppApiThreads = framefeed_test::VcamTest;

TEST_F(CppApiThreads, FramesReleasedOnAWorkerWhileLoading) {
  vcam_set_sensor(-1, 320, 240);

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<framefeed::Frame> queue;
  bool done = false;
  long checksum = 0;

  std::thread worker([&] {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [&] { return done || !queue.empty(); });
      if (queue.empty()) return;
      framefeed::Frame frame = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      checksum += frame.luma().at(0, 0) + frame.luma().at(79, 59);
    }  // released here, on the worker
  });

  {
    auto library = framefeed::Library::open();
    auto loader = library ? framefeed::Loader::create(*library, "/dev/vca", "80x60@")
                          : framefeed::Result<framefeed::Loader>::failure(library.error());
    EXPECT_TRUE(loader) << loader.error();
    for (int i = 0; loader && i < 60; ++i) {
      auto frame = loader->load();
      if (!frame) {
        ADD_FAILURE() << frame.error();
        break;
      }
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(*frame));
      ready.notify_one();
    }
  }  // library and loader dropped while frames may still wait in the queue
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ready.notify_one();
  }
  worker.join();

  vcam_counts c{};
  vcam_get_counts(&c);
  EXPECT_EQ(c.vca_buffers, 0);
  EXPECT_TRUE(log_.from("ldr_terminate_request_vca").empty());
  EXPECT_GE(checksum, 0);
}

}  // namespace
