// The virtual camera: the driver's side of every request, backed by real
// shared memory and real descriptors.
//
// Device descriptors are eventfds: select and poll work on them natively.
// When a client waits on a device whose frame is due (a VCA buffer armed with
// state 2, or an encoder read request), the driver writes the frame, stamps
// it with the monotonic capture time and posts to the eventfd; the wait then
// finds the descriptor readable and takes the post. Every buffer the driver
// hands out is a memfd: the client maps it through the device at the
// buffer's handle, the driver keeps a view of its own.
//
// All state sits behind one mutex, which is never held while a client waits,
// nor while a frame of the pattern or a still image is drawn
// (vcam_draw.cpp): devices served by threads of their own draw their frames
// side by side.
//
// This header is the device model that the rooms of the camera share: the
// interposed calls (vcam_libc.cpp), the state and its settings
// (vcam_state.cpp), the mappings of driver buffers (vcam_mapping.cpp), the
// two devices (vcam_vca.cpp, vcam_ycbcr.cpp), frame pacing
// (vcam_pacing.cpp), the drawing of frames (vcam_draw.cpp), the event log
// (vcam_events.cpp) and the control API (vcam_control.cpp).
// Functions marked "mutex held" expect the caller to hold State::mu.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <brisel5/cam_ioctl.h>

#include "vcam.h"
#include "vcam_clip.h"
#include "vcam_libc.h"
#include "vcam_scene.h"

namespace vcam {

constexpr int kCameras = 4;
constexpr std::size_t kMaxEvents = 65536;
constexpr std::size_t kMaxBuffer = 256u << 20;

enum class BufferKind { vca, vmem, control };

struct Buffer {
  BufferKind kind = BufferKind::vca;
  int owner = -1;  // device descriptor
  std::uint32_t handle = 0;
  std::size_t size = 0;  // bytes the driver allocated
  std::size_t map_size = 0;
  int memfd = -1;
  std::uint8_t *view = nullptr;  // the driver's own mapping
  int mapped = 0;                // client mappings alive
  int width = 0;                 // VCA: delivered pixels
  int height = 0;
  bool read_pending = false;  // encode request: a read request waits for its frame
};

struct Device {
  int fd = -1;
  bool ycbcr = false;
  int camera = -1;
  std::string path;
  bool params_set = false;
  cam_image_params params{};
  bool stream = false;
  std::uint32_t seq = 0;
  std::uint32_t scene_base = 0;  // seq when the scene began: the scene's tick is seq - scene_base
  double last_frame = -1e300;    // monotonic seconds of the last frame, written or skipped
  std::uint64_t made = 0;        // frames the sensor made: written and skipped
  std::uint64_t skip_base = 0;  // made when the skip pattern began: its frame k is made - skip_base
  bool kept_schedule = true;    // every frame made since the last one written kept the schedule
  bool drawing = false;         // a frame is being drawn without the lock: not paced meanwhile

  // The device's slot in the settings of one device (Settings::stall_after,
  // device_rate, skip): cameras 0..3, then the encoder (VCAM_ENCODER).
  int slot() const { return ycbcr ? kCameras : camera; }
};

// A client's mapping of a driver buffer (vcam_mapping.cpp).
struct Mapping {
  int fd = -1;
  std::uint32_t handle = 0;
  std::size_t length = 0;
  bool guarded = false;  // an inaccessible page follows the mapping (Settings::guard_pages)
};

struct Size {
  std::int32_t width, height;
};

struct Accepted {
  int width, height, deliver_width, deliver_height;
};

struct Injection {
  unsigned long request = 0;
  int remaining = 0;
  int err = 0;
};

struct Event {
  vcam_event head{};  // every field but the record
  std::vector<std::uint8_t> record;
};

// Frames a device skips on purpose (VCAM_SKIP, vcam_set_skip), counted
// from 0 among the frames it makes from the pattern's start.
struct Skip {
  enum class Kind { none, every, burst } kind = Kind::none;
  std::uint64_t every = 0;             // every: frames every-1, 2*every-1, ...
  std::uint64_t start = 0, count = 0;  // burst: frames start .. start+count-1
  bool skips(std::uint64_t k) const {
    if (kind == Kind::every) return (k + 1) % every == 0;
    if (kind == Kind::burst) return k >= start && k - start < count;
    return false;
  }
};
// A skip pattern's text: "every:N" (N 2 or more), "burst:START:COUNT",
// "none" or empty; false when it is none of them.
bool parse_skip(const char *text, Skip &out);

struct CameraState {
  int width = 1280;
  int height = 960;
};

// What the tests and tools set, and its defaults. vcam_reset goes back to
// these by assignment and then reads the environment, so a setting added
// here is reset with the others.
struct Settings {
  CameraState cameras[kCameras];
  double rate = 30.0;
  // Frames each device delivers before it stalls: cameras 0..3, then the
  // encoder (VCAM_ENCODER); -1 without a stall.
  int stall_after[kCameras + 1] = {-1, -1, -1, -1, -1};
  // A rate of one device's own in place of `rate`, in the same slots; below
  // 0: none.
  double device_rate[kCameras + 1] = {-1, -1, -1, -1, -1};
  // Frames skipped on purpose, in the same slots.
  Skip skip[kCameras + 1];
  Scene scene;
  bool scene_loop = true;  // a clip loops; else it plays once and the devices then stall
  Fit scene_fit = Fit::crop;
  std::optional<std::vector<std::uint8_t>> fixture;
  bool fixed_time = false;
  std::int32_t fixed_sec = 0, fixed_usec = 0;
  int native_width = 1920, native_height = 1080;
  std::vector<Accepted> accepted{{320, 240, 320, 240},   {640, 480, 640, 480},
                                 {800, 600, 800, 600},   {1280, 720, 1280, 720},
                                 {1280, 960, 1280, 960}, {1920, 1080, 1920, 1080}};
  bool trace = false;
  // The next device mapping made without an address is offered the range
  // of the one unmapped last (Observed::freed_addr).
  bool reuse_addresses = false;
  // Every device mapping made without an address and without address reuse
  // is followed by an inaccessible page.
  bool guard_pages = false;
};
static_assert(kCameras + 1 == 5, "stall_after's initialiser names every device");

// What the camera saw its clients do, which the tests ask for or the next
// request depends on; vcam_reset forgets it with the settings.
struct Observed {
  // The prescaler each VCA camera was given last (vcam_last_prescaler).
  struct Prescaler {
    bool seen = false;
    std::int32_t fraction = 0;
  } prescaler[kCameras];
  // The range of the device mapping unmapped last, which address reuse
  // offers the next device mapping; 0 once offered.
  std::uintptr_t freed_addr = 0;
  std::size_t freed_length = 0;
};

// A driver that misbehaves on purpose: failing calls and wrong answers.
struct Faults {
  std::vector<Injection> ioctl;
  std::vector<Injection> mmap;
  std::vector<Injection> select;
  std::vector<Injection> open;
  std::vector<Injection> munmap;
  std::int32_t data_length_excess = 0;

  // Answers of a driver that lies: GET_PARAMS of the VCA devices, whose
  // buffers keep the sensor's size; every resolution check of the encoder,
  // which then takes any image parameters.
  std::optional<Size> capture_answer;
  std::optional<Size> resolution_answer;
  // The encoder's read requests are not checked against the control block
  // and the image parameters (a lying resolution answer, a rewritten block).
  bool unchecked_reads = false;
};

struct State {
  StateMutex mu;
  std::map<int, Device> devices;
  std::map<std::uint32_t, Buffer> buffers;
  std::map<std::uintptr_t, Mapping> mappings;
  std::uint32_t next_handle = 0x10000;
  int released_by_close = 0;

  Settings settings;
  Faults faults;
  Observed observed;

  std::deque<Event> events;
  std::uint64_t events_dropped = 0;  // oldest events dropped, so that indices stay stable per clear

  // Frames drawn without the lock, which read the scene and write into
  // driver buffers; what frees either waits until none is (settle_drawings),
  // and while one waits, frames are drawn with the lock held.
  int drawings_out = 0;
  int settling = 0;
  pthread_cond_t drawn = PTHREAD_COND_INITIALIZER;

  State() { apply_defaults(); }

  // Settings, faults and what was observed back to their defaults, then the
  // environment's settings.
  void apply_defaults();
};

// Never destroyed: clients may still call in while the process exits.
State &state();

// ---- state (vcam_state.cpp; mutex held) ----------------------------------

// "WxH" at the start of text, ended by nothing, ',' or '='.
bool parse_size(const char *text, int &w, int &h);
// Makes scene the scene: a clip starts at its first frame on every device,
// and its frame rate becomes the camera's unless VCAM_RATE sets the rate.
void start_scene(State &s, Scene scene);
// The same for the scene that the settings hold already.
void begin_scene(State &s);
// The scene's tick of a device: its frames since the scene began.
inline std::uint32_t scene_tick(const Device &d) { return d.seq - d.scene_base; }
// Counts a call against pending injections; the error of the one that fires, else 0.
int injected(std::vector<Injection> &list, unsigned long request, bool match_request);
// A path the camera serves: /dev/cam0 to /dev/cam3, or /dev/ycbcr...
bool is_served_path(const char *path, int &camera, bool &ycbcr);
Device *device_of(State &s, int fd);
Buffer *buffer_of(State &s, int fd, std::uint32_t handle, BufferKind kind);
std::size_t page_round(std::size_t n);
// A new zero-filled driver buffer; its handle, or 0 with errno set.
std::uint32_t new_buffer(State &s, int fd, BufferKind kind, std::size_t size);
// (After settle_drawings: no frame is drawn into it meanwhile.)
void free_buffer(State &s, std::map<std::uint32_t, Buffer>::iterator it);
// Buffers and stream still registered on a device.
int count_leftover(State &s, int fd);

// ---- mappings of driver buffers (vcam_mapping.cpp; mutex held) ------------

// A client's mmap of device fd at offset (a buffer's handle), placed by the
// settings and noted in State::mappings; MAP_FAILED with errno set when
// there is no such buffer or it cannot be mapped so.
void *map_buffer(State &s, int fd, void *addr, std::size_t length, int prot, int flags,
                 std::int64_t offset);
// The client mapping that starts at addr, or null.
const Mapping *mapping_at(const State &s, const void *addr);
// After a successful munmap at addr: a mapping unmapped with its own length
// is gone, with its guard page, and its range is the one freed last.
void buffer_unmapped(State &s, void *addr, std::size_t length);
// The driver's own view of a buffer's memory file, outside the range that
// address reuse offers; MAP_FAILED with errno set when it cannot be had.
void *map_driver_view(State &s, int memfd, std::size_t length);

inline long fail(int err) {
  errno = err;
  return -1;
}

inline std::uint32_t load_u32(const std::uint8_t *p) {
  return __atomic_load_n(reinterpret_cast<const std::uint32_t *>(p), __ATOMIC_ACQUIRE);
}
inline void store_u32(std::uint8_t *p, std::uint32_t v) {
  __atomic_store_n(reinterpret_cast<std::uint32_t *>(p), v, __ATOMIC_RELEASE);
}

// ---- the devices' requests and frames (mutex held) -------------------------

// A frame on its way into one request's buffer: begun (the request taken)
// and ended (the request answered) with the mutex held, drawn in between
// (draw_frames).
struct Drawing {
  Buffer *request = nullptr;       // the VCA buffer, or the encode request's control block
  std::uint8_t *pixels = nullptr;  // null: no frame buffer to draw into
  std::size_t capacity = 0;        // bytes at pixels; the frame's rest is zeroed
  int width = 0, height = 0;
  bool colour = false;  // 4:2:2 rows of 2 * width bytes, else luma rows of width bytes
};

// VCA device (vcam_vca.cpp).
long vca_request(State &s, Device &d, std::uint32_t request, void *arg);
bool vca_frame_due(const Buffer &b);
Drawing vca_begin_frame(Buffer &b);
void vca_end_frame(const Drawing &frame, std::int32_t sec, std::int32_t usec);

// Encoder device (vcam_ycbcr.cpp).
long ycbcr_request(State &s, Device &d, std::uint32_t request, void *arg);
bool ycbcr_frame_due(const Buffer &b);
Drawing ycbcr_begin_frame(State &s, const Device &d, Buffer &b);
void ycbcr_end_frame(State &s, const Drawing &frame, std::int32_t sec, std::int32_t usec);

// ---- drawing (vcam_draw.cpp; mutex held) -----------------------------------

// Draws shown into the frames of device d. A pattern or a still image is
// drawn with the mutex released (and the device marked drawing), a fixture
// or a clip frame, which the next tick replaces, with it held.
void draw_frames(State &s, Device &d, const std::vector<Drawing> &frames, const Shown &shown);
// Waits, with the mutex released, until no frame is drawn without it:
// before a driver buffer or a scene goes.
void settle_drawings(State &s);

// ---- pacing (vcam_pacing.cpp) ----------------------------------------------

double monotonic_now();
// Writes the frames that are due on these devices (mutex held, and
// released while frames are drawn); the monotonic time at which the next
// one falls due, or infinity.
double pace_devices(State &s, const std::vector<int> &devices);
// A wait that found a device readable takes its frame's post (nothing for
// another descriptor).
void take_post(State &s, int fd);
// Milliseconds for poll until the earlier of the two times; -1 for none.
int wait_ms_until(double deadline, double next_due);

// ---- waits in poll and epoll (vcam_poll.cpp; mutex held) -------------------

// Appends the devices that an epoll set holds, directly or through other
// sets, to out (nothing for a descriptor that is no such set).
void watched_devices(State &s, int fd, std::vector<int> &out);
// A descriptor closes: it leaves every set, and a set it was is forgotten.
void forget_watch(State &s, int fd);

// ---- event log (vcam_events.cpp; mutex held) -----------------------------

const char *request_name(unsigned long request);
void trace_event(const vcam_event &e);
// Appends an event; returns its position for a later update of the result.
std::uint64_t log_event(State &s, const vcam_event &head, const void *record = nullptr,
                        std::size_t record_size = 0);
Event *event_at(State &s, std::uint64_t position);

// ---- the frame waits of select, poll and epoll_wait ------------------------

// One wait call on devices (lock held on entry and return): logs the wait
// under event_fd, paces the devices and runs wait(milliseconds) with the
// lock released until a readiness, a signal, a failure or the deadline
// (monotonic seconds, infinity for none), and records the result in the
// event. A non-zero fault fails the call at once with that error.
template <typename Wait>
int paced_wait(State &s, std::unique_lock<StateMutex> &lock, int event_fd,
               const std::vector<int> &devices, double deadline, int fault, Wait wait) {
  const int saved_errno = errno;
  vcam_event ev{};
  ev.kind = VCAM_EV_WAIT;
  ev.fd = event_fd;
  const std::uint64_t position = log_event(s, ev);
  int r = -1, err = fault;
  while (!fault) {
    const double next_due = pace_devices(s, devices);
    lock.unlock();
    r = wait(wait_ms_until(deadline, next_due));
    err = r < 0 ? errno : 0;
    lock.lock();
    if (r != 0 || monotonic_now() >= deadline) break;  // a signal's EINTR too, as a driver's
  }
  if (Event *e = event_at(s, position)) {
    e->head.result = r;
    e->head.error = err;
    if (s.settings.trace) trace_event(e->head);
  }
  errno = err ? err : saved_errno;
  return r;
}

}  // namespace vcam
