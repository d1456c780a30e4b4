#include "grab_signals.hpp"

#include <signal.h>

#include <atomic>
#include <cstring>

namespace grab {
namespace {

volatile sig_atomic_t g_interrupted = 0;
// The loader whose wait a signal ends.
std::atomic<ldr_loader *> g_waking{nullptr};
static_assert(std::atomic<ldr_loader *>::is_always_lock_free, "used in a signal handler");

extern "C" void on_stop_signal(int sig) {
  g_interrupted = sig;
  if (ldr_loader *loader = g_waking.load()) ldr_wake(loader);
}

}  // namespace

StopSignals::StopSignals(ldr_loader *loader) {
  // Set before the handler is installed.
  g_waking = loader;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

StopSignals::~StopSignals() { g_waking = nullptr; }

int stop_signal() { return g_interrupted; }

}  // namespace grab
