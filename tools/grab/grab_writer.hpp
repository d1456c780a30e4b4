// framefeed-grab: the writer threads. The capture thread hands each frame to
// a bounded queue; a few threads turn frames into files, so that a slow
// encoder does not hold up the camera.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <framefeed/framefeed.hpp>

#include "grab_images.hpp"
#include "grab_support.hpp"

namespace grab {

struct Job {
  int index = 0;
  std::string path;
  std::uint64_t capture_ns = 0;
  // A copied frame keeps its planes until it is written and then gives them
  // back; a pass-through frame was copied into pixels and released at once,
  // so that the driver never runs short of buffers.
  framefeed::Frame frame;
  std::vector<std::uint8_t> pixels;
  framefeed::PlaneView luma;  // of frame, or of pixels
};

class WriterPool {
 public:
  // Writes one job; an empty error means its file is complete.
  using Work = std::function<Written(Job &)>;

  // threads: at least 1; capacity: jobs waiting beyond those being written.
  WriterPool(int threads, int capacity, Work work);
  WriterPool(const WriterPool &) = delete;
  WriterPool &operator=(const WriterPool &) = delete;
  ~WriterPool() { finish(); }

  enum class Push { queued, waited, full, failed };
  // block: wait while the queue is full (answers waited when it had to);
  // otherwise answer full and leave the job with the caller. After a failed
  // write nothing more is queued (failed).
  Push push(Job &job, bool block);

  // Writes what is queued and ends the threads.
  void finish();

  // The first failure, empty while every write succeeded.
  std::string error() const;
  WriteStats stats() const;

 private:
  void serve();

  Work work_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<Job> queue_;
  bool closing_ = false;
  std::string error_;
  WriteStats stats_;
  std::vector<std::thread> threads_;
};

// Cores this process may use; writer threads by default: one per core, at
// most 8.
int cores();
int default_writers();

}  // namespace grab
