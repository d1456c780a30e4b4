/*
 * Timed loads and their wake: the state a loader keeps for them, and the
 * wait that the back ends use while a timed load runs. Internal to the
 * library (and to its white-box tests).
 */
#ifndef FRAMEFEED_LDR_WAIT_H
#define FRAMEFEED_LDR_WAIT_H

#include <stdint.h>

struct ldr_loader;

extern "C" {

/*
 * Part of the loader record. All zero in a fresh record: no wake descriptor,
 * no timed load running, nothing pending.
 */
typedef struct ldr_wait {
  int32_t wake_fd;    /* eventfd that ldr_wake posts to; valid when wake_ready */
  uint8_t wake_ready; /* wake_fd is open and belongs to the loader */
  uint8_t timed;      /* the load in progress waits with a deadline and the wake */
  uint8_t pending;    /* a timed load ended before its frame came: the request stays armed */
  int32_t ended;      /* why the last timed wait ended without a frame: ETIMEDOUT, ECANCELED or 0 */
  int64_t deadline_ns; /* of the timed load, on the monotonic clock; negative: none */
  /* VCA pass-through: the buffer added, mapped and armed by that load */
  uint32_t vmem_handle;
  void *vmem_mapping;
} ldr_wait;

} /* extern "C" */

/* Opens the wake descriptor of a new loader; false (errno set) when none can
 * be had. */
bool ldr_wait_open(ldr_loader *loader);

/* Closes the wake descriptor; gives nothing else back. */
void ldr_wait_close(ldr_loader *loader);

/*
 * The wait of a timed load: select on fd and the wake descriptor until fd is
 * readable (true), the deadline passes or a wake comes (false, with errno and
 * the wait's `ended` set to ETIMEDOUT or ECANCELED), or select fails (false,
 * its errno, `ended` 0). A signal resumes the wait with the time left. When
 * fd and the wake are ready at once, the frame wins and the wake stays for
 * the next timed load.
 */
bool ldr_wait_timed(ldr_loader *loader, int fd);

/*
 * The wait of every load for its frame on fd: the timed wait above while a
 * timed load runs, else the specified select on fd alone with no limit, which
 * a signal only interrupts. False (errno set) when no frame came.
 */
bool ldr_wait_frame(ldr_loader *loader, int fd);

/* The last timed wait ended by its deadline or a wake, not by a failure. */
bool ldr_wait_ended(const ldr_loader *loader);

#endif
