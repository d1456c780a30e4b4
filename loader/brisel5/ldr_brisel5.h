// The loader record of the brisel5 platform and the back-end slot types.
// Internal to the library (and to its white-box tests).
#ifndef FRAMEFEED_LDR_BRISEL5_H
#define FRAMEFEED_LDR_BRISEL5_H

#include <pthread.h>
#include <cstddef>
#include <cstdint>

#include <brisel5/cam_ioctl.h>
#include "framefeed/loader.h"
#include "ldr_meta.h"
#include "ldr_wait.h"

typedef int (*ldr_init_device_fn)(ldr_loader *loader, const char *device, const char *resolution,
                                  uint8_t colour);
typedef int (*ldr_decode_fn)(ldr_loader *loader, ldr_image *image);
typedef int (*ldr_terminate_fn)(ldr_loader *loader);

// Node of the list of frames passed to the application (VCA pass-through).
typedef struct vmem_buffer {
  struct vmem_buffer *next;  // older node, or null
  uint32_t handle;           // driver handle and mapping offset
  void *mapping;             // start of the mapping (its header)
  uint32_t size;             // pixel bytes; the mapping is size + 128 bytes
  uint8_t unmapped;          // the mapping is gone; only the driver removal is pending
  uint8_t reserved;          // an inaccessible mapping holds the range until the removal
} vmem_buffer;

// What ldr_lut_setup hands out as a cam_vca_lut. The wire word `table` is 32
// bits wide, as addresses are on the camera: there the record is the 24-byte
// wire record alone, and its word holds the table's address. Where addresses
// are wider the word holds only their low 32 bits, and the full address
// follows the wire record. The library finds the table through
// ldr_lut_table either way. Both blocks come from malloc: free the table,
// then the record.
#define LDR_LUT_ADDRESS_IN_WIRE (UINTPTR_MAX <= UINT32_MAX)
typedef struct ldr_lut_block {
  cam_vca_lut wire;
#if !LDR_LUT_ADDRESS_IN_WIRE
  uint16_t *table;
#endif
} ldr_lut_block;

// The loader record: allocated zero-filled by ldr_create, fd -1 until a back
// end opens its device. Only the group of the record's own kind is used.
struct ldr_loader {
  cam_image_params params;  // delivered size and colour flag
  int32_t scale;            // VCA: halvings; YCbCr: doublings, -1 after a failed negotiation
  int32_t fd;               // open device, or -1
  uint32_t request_handle;  // handle (mapping offset) of the current request
  uint32_t device_kind;     // LDR_DEVICE_VCA or LDR_DEVICE_YCBCR
  ldr_init_device_fn init_device;
  ldr_decode_fn decode;
  ldr_terminate_fn terminate_request;
  uint32_t source_id;  // VCA: camera << 8
  void *request_map;   // VCA: current frame buffer; YCbCr: encode control block
  // Bytes of every frame-buffer mapping (VCA: header and pixels), fixed at
  // set-up before the first mapping; every unmapping of one uses it.
  size_t frame_map_length;

  // YCbCr group
  cam_vidstream_request *stream_request;  // heap record of the stream
  void *frame_map;                        // mapped frame buffer
  uint32_t vmem_handle;                   // VMEM frame buffer handle
  uint8_t length_warned;  // a buffer_length in the control block other than the mapped one was
                          // reported

  // VCA group
  cam_vca_prescaler vca_prescaler;
  uint32_t lut_mode;
  cam_vca_request vca_request;
  uint32_t lut_kind;
  int32_t camera;
  uint8_t prescale;         // "!"
  uint8_t pass_vmem;        // "@"
  uint8_t vmem_lock_ready;  // vmem_lock was initialised
  vmem_buffer *vmem_list;   // newest first; guarded by vmem_lock
  int32_t vmem_count;       // accessed atomically; changed under vmem_lock
  pthread_mutex_t vmem_lock;

  uint64_t serial;  // identity of the loader in the bookkeeping of its planes

  // A load that ended before its frame came (time-out, wake, ldr_load_any's
  // arming) leaves its request to the driver in place, and the next load
  // waits for that request's frame instead of making another (both kinds).
  uint8_t request_armed;  // the request stands: VCA buffer armed, encoder read issued
  uint32_t armed_handle;  // VCA pass-through: the buffer that request added...
  void *armed_mapping;    // ...and mapped, not yet on vmem_list
  ldr_wait wait;          // how loads wait, and the wake (both kinds)

  ldr_track track;  // the last frame delivered and the loader's totals
};

// The table of a record from ldr_lut_setup.
inline uint16_t *ldr_lut_table(cam_vca_lut *record) {
#if LDR_LUT_ADDRESS_IN_WIRE
  return reinterpret_cast<uint16_t *>(static_cast<uintptr_t>(record->table));
#else
  return reinterpret_cast<ldr_lut_block *>(record)->table;
#endif
}

// Capture-time conversion of ldr_load, kept free of clocks and loaders so
// that it can be checked with given values. All arithmetic is IEEE double
// precision (no contraction, no fast-math), integers converted exactly,
// truncation toward zero.
namespace ldr_clock {

// Realtime minus monotonic clock: seconds and nanoseconds (0..999999999).
struct offset {
  int32_t sec;
  int32_t nsec;
};

// Wrapping 32-bit arithmetic: the platform's seconds are 32-bit values.
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Double to signed 32-bit, toward zero; values beyond the range give its
// nearest end instead of undefined behaviour. Every value the driver and the
// clocks can produce lies inside it.
inline int32_t to_i32(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v != v) return 0;
  return static_cast<int32_t>(v);
}

// Double to unsigned 64-bit, toward zero; values below 0 give 0 and values
// beyond the range give the largest value, instead of undefined behaviour.
inline uint64_t to_u64(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

// New offset from a monotonic and a realtime reading (in this order). Only a
// realtime reading strictly later than the monotonic one updates *out (and
// gives true); otherwise *out keeps its value.
inline bool update_offset(int32_t mono_sec, int32_t mono_nsec, int32_t real_sec, int32_t real_nsec,
                          offset *out) {
  if (!(real_sec > mono_sec || (real_sec == mono_sec && real_nsec > mono_nsec))) return false;
  int32_t sec = wrap32(static_cast<int64_t>(real_sec) - mono_sec);
  int32_t nsec = wrap32(static_cast<int64_t>(real_nsec) - mono_nsec);
  if (nsec < 0) {
    sec = wrap32(static_cast<int64_t>(sec) - 1);
    nsec = to_i32(static_cast<double>(nsec) + 1e9);
  }
  out->sec = sec;
  out->nsec = nsec;
  return true;
}

// Realtime nanoseconds of a monotonic capture time (seconds, microseconds).
inline uint64_t stamp(offset off, int32_t capture_sec, int32_t capture_usec) {
  const int32_t sec = wrap32(static_cast<int64_t>(off.sec) + capture_sec);
  const int32_t nsec =
      to_i32(static_cast<double>(off.nsec) + static_cast<double>(capture_usec) * 1000.0);
  if (static_cast<double>(nsec) < 1e9)
    return to_u64(static_cast<double>(sec) * 1e9 + static_cast<double>(nsec));
  const int32_t nsec2 = to_i32(static_cast<double>(nsec) - 1e9);
  return to_u64((static_cast<double>(sec) + 1.0) * 1e9 + static_cast<double>(nsec2));
}

}  // namespace ldr_clock

#endif
