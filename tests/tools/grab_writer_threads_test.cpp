// framefeed-grab's writer threads: a full queue blocks or refuses exactly
// when it holds its capacity, everything queued is written before the pool
// ends, and a failed write stops the queue.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "grab_writer.hpp"

namespace {

// Writes stall until opened, so that the test knows what the queue holds.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  std::set<int> written;
  void wait_entered(int n) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  grab::Written pass(grab::Job &job, int fail_index = -1) {
    std::unique_lock<std::mutex> lock(m);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    if (job.index == fail_index) return {"cannot write " + job.path + ": disk full"};
    written.insert(job.index);
    return {"", 100};
  }
};

grab::Job job(int index) {
  grab::Job j;
  j.index = index;
  j.path = "frame-" + std::to_string(index);
  return j;
}

TEST(GrabWriters, FullQueueRefusesOrWaitsAndEverythingQueuedIsWritten) {
  Gate gate;
  grab::WriterPool pool(2, 3, [&](grab::Job &j) { return gate.pass(j); });
  // Two jobs in the writers' hands, three waiting: the queue is full.
  for (int i = 0; i < 2; ++i) {
    grab::Job j = job(i);
    ASSERT_EQ(pool.push(j, false), grab::WriterPool::Push::queued);
  }
  gate.wait_entered(2);
  for (int i = 2; i < 5; ++i) {
    grab::Job j = job(i);
    ASSERT_EQ(pool.push(j, false), grab::WriterPool::Push::queued);
  }
  grab::Job refused = job(5);
  EXPECT_EQ(pool.push(refused, false), grab::WriterPool::Push::full);
  EXPECT_EQ(refused.index, 5);  // left with the caller, to be dropped

  // A waiting push returns once a writer has taken a job.
  std::thread opener([&] { gate.release(); });
  grab::Job waiting = job(6);
  const grab::WriterPool::Push pushed = pool.push(waiting, true);
  EXPECT_TRUE(pushed == grab::WriterPool::Push::waited || pushed == grab::WriterPool::Push::queued);
  opener.join();
  pool.finish();
  EXPECT_EQ(gate.written, (std::set<int>{0, 1, 2, 3, 4, 6}));
  const grab::WriteStats stats = pool.stats();
  EXPECT_EQ(stats.files, 6);
  EXPECT_EQ(stats.bytes, 600u);
  EXPECT_EQ(stats.threads, 2);
  EXPECT_TRUE(pool.error().empty());
}

TEST(GrabWriters, AFailedWriteStopsTheQueue) {
  Gate gate;
  grab::WriterPool pool(1, 4, [&](grab::Job &j) { return gate.pass(j, 0); });
  for (int i = 0; i < 3; ++i) {
    grab::Job j = job(i);
    ASSERT_EQ(pool.push(j, true), grab::WriterPool::Push::queued);
  }
  gate.release();
  pool.finish();
  EXPECT_EQ(pool.error(), "cannot write frame-0: disk full");
  EXPECT_TRUE(gate.written.empty());  // what was queued behind the failure is not written
  grab::Job late = job(9);
  EXPECT_EQ(pool.push(late, true), grab::WriterPool::Push::failed);
  EXPECT_EQ(pool.stats().files, 0);
}

}  // namespace
