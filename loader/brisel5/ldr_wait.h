// The wait of every load for its frame, and what that wait needs beside the
// device: the wake descriptor that ldr_wake posts to, the deadline of a timed
// load, the steps of ldr_load_any (arm every loader, one wait for all, take
// the frames that came) and the watch descriptor of ldr_wait_fd. The back
// ends call ldr_wait_frame and keep what a load that ended early leaves
// armed in the loader record. Internal to the library (and to its white-box
// tests).
#ifndef FRAMEFEED_LDR_WAIT_H
#define FRAMEFEED_LDR_WAIT_H

#include <cstdint>

struct ldr_loader;
struct ldr_image;

// How the load in progress waits for its frame.
enum ldr_wait_mode {
  LDR_WAIT_PLAIN = 0,  // ldr_load: select on the device alone, no limit
  LDR_WAIT_TIMED,      // ldr_load_timeout: the device and the wake, until the deadline
  LDR_WAIT_ARM,        // ldr_load_any's first step, ldr_arm: the request is made, nothing
                       // waited for
  LDR_WAIT_READY       // ldr_load_any, last step: its own wait found the device ready
};

// Part of the loader record. All zero in a fresh record: no wake or watch
// descriptor, plain waits.
typedef struct ldr_wait {
  int32_t wake_fd;      // eventfd that ldr_wake posts to; valid when wake_ready
  uint8_t wake_ready;   // wake_fd is open and belongs to the loader
  uint8_t mode;         // ldr_wait_mode of the load in progress
  uint8_t watch_ready;  // watch_fd is open and belongs to the loader
  int32_t ended;        // why the last wait ended without a frame: ETIMEDOUT, ECANCELED or 0
  int32_t ready_error;  // LDR_WAIT_READY: 0, or the error that wait saw on the device
  int64_t deadline_ns;  // of the timed load, on the monotonic clock; negative: none
  int64_t began_ns;     // the clock as the load in progress began, read for its deadline; 0: none
  int32_t watch_fd;     // epoll set of the device and wake_fd, for ldr_wait_fd
} ldr_wait;

// Opens the wake descriptor of a new loader; false (errno set) when none can
// be had.
bool ldr_wait_open(ldr_loader *loader);

// Closes the wake and watch descriptors; gives nothing else back.
void ldr_wait_close(ldr_loader *loader);

// The wait of every load for its frame on fd, by the loader's wait mode:
//   plain  the specified select on fd alone with no limit, which a signal
//          only interrupts;
//   timed  select on fd and the wake descriptor until fd is readable, the
//          deadline passes or a wake comes (a signal resumes it with the time
//          left; when fd and the wake are ready at once, the frame wins and
//          the wake stays);
//   arm    no wait at all: ends as a time-out, so that the request stays;
//   ready  no wait either: true, or false with the error ldr_load_any saw.
// True when the frame is there; false (errno set) when not, with `ended`
// ETIMEDOUT or ECANCELED when that was no failure.
bool ldr_wait_frame(ldr_loader *loader, int fd);

// The last wait ended by its deadline, a wake or the arming step, not by a
// failure: the back end keeps its request armed for the next load.
bool ldr_wait_ended(const ldr_loader *loader);

// Takes a wake posted to the loader; false when none was posted.
bool ldr_wait_take_wake(ldr_loader *loader);

// The monotonic clock in nanoseconds.
int64_t ldr_wait_now_ns();

// The deadline of a load of timeout_ms from now; negative (none) for a
// negative timeout_ms. *now_ns: the clock reading it took, 0 when it took
// none; the load's request is taken to be made then (ldr_meta_asking).
int64_t ldr_wait_deadline_ns(int timeout_ms, int64_t *now_ns);

// Runs the loader's own load (ldr_load) with its wait in the given mode
// (ready_error: what the wait of LDR_WAIT_READY answers), and puts the wait
// back to plain (began_ns 0). 1 with a frame, *why 0. Without one, *why is
// ETIMEDOUT or ECANCELED when the wait only ended short of its frame (the
// request stays armed), or else the failure's errno (EIO when it set none).
// errno is left as the load left it.
int ldr_wait_load(ldr_loader *loader, ldr_image *image, ldr_wait_mode mode, int ready_error,
                  int *why);

#endif
