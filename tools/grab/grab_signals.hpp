// The tools' Ctrl-C: the first Ctrl-C (or SIGTERM, SIGHUP) asks the run to
// stop and wakes the loader's wait, which returns at once without a frame,
// so the run ends in its own way (frames already loaded are kept, streams
// end, the run sums up). SA_RESETHAND: a second one ends the process at once
// (the kernel then takes the device and its buffers back).
#pragma once

#include <framefeed/loader.h>

namespace grab {

// Installs the handlers and points them at loader for as long as this
// lives. Declared after the loader, so that a signal during or after the
// loader's deletion finds nothing to wake rather than a freed record (and a
// descriptor number reused since).
class StopSignals {
 public:
  explicit StopSignals(ldr_loader *loader);
  ~StopSignals();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;
};

// The signal that asked the run to stop, 0 while none has.
int stop_signal();

}  // namespace grab
