#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

#include <framefeed/framefeed.hpp>

// Loader::wake() is not async-signal-safe; ldr_wake on a lock-free atomic is.
static std::atomic<ldr_loader *> to_wake{nullptr};

extern "C" void on_ctrl_c(int) {
  if (ldr_loader *l = to_wake.load()) ldr_wake(l);  // the waiting load fails as woken()
}

int main() {
  auto library = framefeed::Library::open();
  if (!library) return std::fprintf(stderr, "%s\n", library.error().c_str()), 1;
  auto loader = framefeed::Loader::create(*library, "/dev/vca", "320x240");
  if (!loader) return std::fprintf(stderr, "%s\n", loader.error().c_str()), 1;
  to_wake = loader->get();
  std::signal(SIGINT, on_ctrl_c);
  int frames = 0;
  for (; frames < 10; ++frames) {
    auto frame = loader->load(std::chrono::seconds(2));  // framefeed::no_limit: without limit
    if (!frame) {  // frame.timed_out(), frame.woken() (Ctrl-C), else frame.code()
      std::fprintf(stderr, "%s\n", frame.error().c_str());
      break;
    }
    framefeed::PlaneView y = frame->luma();  // y.row(r)[c], y.width, y.height, y.pitch
    std::printf("frame %d: %llu ns, first pixel %u\n", frames,
                static_cast<unsigned long long>(frame->timestamp_ns()), y.row(0)[0]);
  }                              // each frame gives its planes back as it goes out of scope
  std::signal(SIGINT, SIG_DFL);  // no wake reaches the loader once it is gone
  to_wake = nullptr;
  return frames == 10 ? 0 : 1;
}
