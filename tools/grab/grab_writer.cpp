#include "grab_writer.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>

namespace grab {

int cores() {
  // The cores this process may run on, which a container or taskset may
  // limit below the machine's.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

int default_writers() { return std::clamp(cores(), 1, 8); }

WriterPool::WriterPool(int threads, int capacity, Work work)
    : work_(std::move(work)), capacity_(static_cast<std::size_t>(std::max(capacity, 1))) {
  threads = std::max(threads, 1);
  stats_.threads = threads;
  // The writers block the signals that end a run, so that they reach the
  // capture thread and interrupt its wait for a frame.
  sigset_t interrupt, before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigaddset(&interrupt, SIGTERM);
  sigaddset(&interrupt, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

WriterPool::Push WriterPool::push(Job &job, bool block) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!error_.empty() || closing_) return Push::failed;
  Push result = Push::queued;
  if (queue_.size() >= capacity_) {
    if (!block) return Push::full;
    result = Push::waited;
    space_.wait(lock, [&] { return queue_.size() < capacity_ || !error_.empty(); });
    if (!error_.empty()) return Push::failed;
  }
  queue_.push_back(std::move(job));
  ready_.notify_one();
  return result;
}

void WriterPool::serve() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      space_.notify_one();
      // After a failure the rest is given back unwritten.
      if (!error_.empty()) continue;
    }
    const auto start = std::chrono::steady_clock::now();
    const Written w = work_(job);
    const auto busy = std::chrono::steady_clock::now() - start;
    job = Job{};  // the frame's planes go back before the next wait
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.busy_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(busy).count();
    if (w.error.empty()) {
      ++stats_.files;
      stats_.bytes += w.bytes;
    } else if (error_.empty()) {
      error_ = w.error;
      space_.notify_all();
    }
  }
}

void WriterPool::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  ready_.notify_all();
  for (std::thread &t : threads_) t.join();
  threads_.clear();
}

std::string WriterPool::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

WriteStats WriterPool::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

}  // namespace grab
