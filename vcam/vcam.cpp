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
// All state sits behind one mutex, which is never held while a client waits.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cam_ioctl.h"
#include "vcam.h"
#include "vcam_internal.h"
#include "vcam_scene.h"

namespace vcam {
namespace {

// State the driver writes into a VCA buffer's header once its frame is in.
constexpr std::uint32_t kVcaStateFilled = 1;
// Sizes State::cameras and bounds the digit that is_served_path takes, so camera numbers run from
// 0 to 3. The path test compares one character, so this has to stay below 11.
constexpr int kCameras = 4;
// Upper bound of the event log; log_event drops the oldest event to make room once this many are
// held.
constexpr std::size_t kMaxEvents = 65536;
// 256 MiB. The size of a VMEM buffer comes straight from the client, so new_buffer refuses
// anything larger with EINVAL before it touches memory.
constexpr std::size_t kMaxBuffer = 256u << 20;

// ---- libc ---------------------------------------------------------------

template <typename Fn>
Fn next_symbol(const char *name) {
  // RTLD_NEXT searches the libraries after this one, which finds libc's function instead of the
  // wrapper of the same name here. The result is null when the C library lacks the name.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// libc's own functions, looked up once. The *64, *_2 and time64 entries may be null on some C
// libraries, so callers test them and fall back to the plain name; open, close, ioctl, mmap,
// munmap and select are called without a test.
struct Libc {
  using open_fn = int (*)(const char *, int, ...);
  using open2_fn = int (*)(const char *, int);
  using close_fn = int (*)(int);
  using ioctl_fn = int (*)(int, unsigned long, ...);
  using mmap_fn = void *(*)(void *, std::size_t, int, int, int, long);
  using mmap64_fn = void *(*)(void *, std::size_t, int, int, int, std::int64_t);
  using munmap_fn = int (*)(void *, std::size_t);
  using select_fn = int (*)(int, void *, void *, void *, void *);

  open_fn open = next_symbol<open_fn>("open");
  open_fn open64 = next_symbol<open_fn>("open64");
  open2_fn open_2 = next_symbol<open2_fn>("__open_2");
  open2_fn open64_2 = next_symbol<open2_fn>("__open64_2");
  close_fn close = next_symbol<close_fn>("close");
  ioctl_fn ioctl = next_symbol<ioctl_fn>("ioctl");
  ioctl_fn ioctl_time64 = next_symbol<ioctl_fn>("__ioctl_time64");
  mmap_fn mmap = next_symbol<mmap_fn>("mmap");
  mmap64_fn mmap64 = next_symbol<mmap64_fn>("mmap64");
  munmap_fn munmap = next_symbol<munmap_fn>("munmap");
  select_fn select = next_symbol<select_fn>("select");
  select_fn select64 = next_symbol<select_fn>("__select64");
};

// Built on the first call, so it also works when another library calls in before this one's
// constructors have run. It is not destroyed, because calls can still arrive during exit.
const Libc &libc() {
  static const Libc *l = new Libc;
  return *l;
}

// Driver-side mapping of a memfd: never through the interposed names.
void *map_shared(int memfd, std::size_t length) {
  // The offset is 0, so both variants do the same here. Failure comes back as MAP_FAILED, not
  // null.
  if (libc().mmap64) {
    return libc().mmap64(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
  }
  return libc().mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
}

// ---- model --------------------------------------------------------------

enum class BufferKind { vca, vmem, control };

// One allocation of the driver. It is a plain record that is copied into State::buffers and has no
// destructor: memfd and view are released by free_buffer, and erasing the map entry alone would
// leak both.
struct Buffer {
  BufferKind kind = BufferKind::vca;
  int owner = -1;  // device descriptor
  // Key in State::buffers and also the offset at which the client maps the buffer through its
  // device descriptor. 0 stands for a failed allocation.
  std::uint32_t handle = 0;
  // The longest mapping a client may ask for. map_size is the same number rounded up to whole
  // pages, used for the memfd and the driver's view.
  std::size_t size = 0;  // bytes the driver allocated
  std::size_t map_size = 0;
  int memfd = -1;
  std::uint8_t *view = nullptr;  // the driver's own mapping
  // While this is above 0, the remove and free requests answer EBUSY. Closing the device does not
  // look at it.
  int mapped = 0;                // client mappings alive
  int width = 0;                 // VCA: delivered pixels
  int height = 0;
  // Set by ENCODE_READ and cleared by write_frame, so one read request yields one frame.
  bool read_pending = false;  // encode request: a read request waits for its frame
};

// State of one open descriptor. Two opens of the same camera have separate frame counters and
// schedules, but share the sensor size and prescaler in CameraState.
struct Device {
  int fd = -1;
  bool ycbcr = false;
  int camera = -1;
  std::string path;
  // A stream can be created only after SET_PARAMS has set this; until then GET_PARAMS answers the
  // native size.
  bool params_set = false;
  cam_image_params params{};
  // While a stream exists the image parameters are frozen: SET_PARAMS answers EBUSY.
  bool stream = false;
  // Number of the next frame. It selects the picture that is rendered and is logged as the frame
  // event's arg.
  std::uint32_t seq = 0;
  // The far past, so that the first frame is due at once whatever the rate.
  double last_frame = -1e300;  // monotonic seconds of the last frame
};

// A client mapping, keyed by its start address. It names the buffer by handle and not by pointer,
// because closing the device frees the buffer while the mapping lives on.
struct Mapping {
  int fd = -1;
  std::uint32_t handle = 0;
  std::size_t length = 0;
};

// A size the encoder recognises in a text, and the size it answers for it. The two differ for an
// entry such as 1920x1080=1920x1072.
struct Accepted {
  int width, height, deliver_width, deliver_height;
};

// One pending failure. remaining counts down on matching calls, and the call that brings it to 0
// fails with err. request matters for ioctl failures; the other lists leave it 0.
struct Injection {
  unsigned long request = 0;
  int remaining = 0;
  int err = 0;
};

// A logged call. The record bytes live in the vector, and vcam_event_get puts them back into the
// public struct.
struct Event {
  vcam_event head{};  // every field but the record
  std::vector<std::uint8_t> record;
};

// Settings of a camera rather than of a descriptor: they outlast a close and return to these
// values in apply_defaults.
struct CameraState {
  int width = 1280;
  int height = 960;
  bool prescaler_seen = false;
  std::int32_t fraction = 0;
};

// Calls that the camera's own work makes while it holds its lock (a
// sanitizer's report, an allocator's mapping) go straight to libc: the lock
// is not recursive, and such calls never concern the camera's devices.
thread_local int lock_held_here = 0;

// A mutex that lock_guard and unique_lock accept and that also tells the current thread whether it
// holds it. The flag goes up after the mutex is taken and down before it is released, so it is
// non-zero just on the holder's thread.
class StateMutex {
 public:
  void lock() {
    mu_.lock();
    ++lock_held_here;
  }
  void unlock() {
    --lock_held_here;
    mu_.unlock();
  }

 private:
  std::mutex mu_;
};

// Everything the camera knows, in one instance. The helpers that take a State & expect the caller
// to hold mu, and pointers they return into the maps are good only while it stays held.
struct State {
  StateMutex mu;
  std::map<int, Device> devices;
  std::map<std::uint32_t, Buffer> buffers;
  std::map<std::uintptr_t, Mapping> mappings;
  // Starts above 0 because a handle of 0 means failure.
  std::uint32_t next_handle = 0x10000;
  int released_by_close = 0;

  // settings
  CameraState cameras[kCameras];
  // Frames per second; 0 switches pacing off, so a frame is due whenever a buffer is armed.
  double rate = 30.0;
  Scene scene;
  // While engaged, these bytes replace the scene in fill_pixels. An engaged but empty vector gives
  // frames of zeros, which differs from no fixture.
  std::optional<std::vector<std::uint8_t>> fixture;
  bool fixed_time = false;
  std::int32_t fixed_sec = 0, fixed_usec = 0;
  int native_width = 1920, native_height = 1080;
  std::vector<Accepted> accepted;
  std::int32_t data_length_excess = 0;
  bool trace = false;

  // injections
  std::vector<Injection> ioctl_failures;
  std::vector<Injection> mmap_failures;
  std::vector<Injection> select_failures;
  std::vector<Injection> open_failures;

  std::deque<Event> events;
  // Added to an index in the deque, this gives an event's lasting position, which log_event
  // returns and event_at takes.
  std::uint64_t events_dropped = 0;  // oldest events dropped, so that indices stay stable per clear

  State() { apply_defaults(); }

  void apply_defaults();
};

// Never destroyed: clients may still call in while the process exits.
State &state() {
  static State *s = new State;
  return *s;
}

// ---- settings -----------------------------------------------------------

bool parse_size(const char *text, int &w, int &h) {
  char *end = nullptr;
  // strtol reports overflow through errno alone, so an older value has to be cleared first.
  errno = 0;
  long a = std::strtol(text, &end, 10);
  if (end == text || (*end != 'x' && *end != 'X') || errno) return false;
  const char *second = end + 1;
  long b = std::strtol(second, &end, 10);
  if (end == second || errno || a <= 0 || b <= 0 || a > 16384 || b > 16384) return false;
  w = static_cast<int>(a);
  h = static_cast<int>(b);
  // "1280x720,640x480" gives 1280x720 here, while "1280x720p" is refused.
  return *end == '\0' || *end == ',' || *end == '=';
}

// Sets the built-in values first and then lets the environment override them, so a missing or
// malformed variable leaves its default. It runs at first use and from vcam_reset, and leaves
// devices, buffers, mappings and released_by_close alone.
void State::apply_defaults() {
  for (auto &c : cameras) c = CameraState{};
  rate = 30.0;
  scene = Scene{};
  fixture.reset();
  fixed_time = false;
  native_width = 1920;
  native_height = 1080;
  accepted.clear();
  for (auto [w, h] :
       {std::pair{320, 240}, {640, 480}, {800, 600}, {1280, 720}, {1280, 960}, {1920, 1080}}) {
    // By default the encoder delivers just the size it was asked for.
    accepted.push_back({w, h, w, h});
  }
  data_length_excess = 0;
  trace = false;
  ioctl_failures.clear();
  mmap_failures.clear();
  select_failures.clear();
  open_failures.clear();

  // Scratch for several variables below; the values count only right after a parse_size that
  // returned true.
  int w = 0, h = 0;
  if (const char *v = std::getenv("VCAM_SENSOR"); v && parse_size(v, w, h)) {
    for (auto &c : cameras) {
      c.width = w;
      c.height = h;
    }
  }
  if (const char *v = std::getenv("VCAM_RATE"); v && *v) {
    char *end = nullptr;
    double r = std::strtod(v, &end);
    // 0 passes, as it means no pacing. Text that does not start with a number, a negative rate and
    // an infinite one leave 30.
    if (end != v && r >= 0 && std::isfinite(r)) rate = r;
  }
  if (const char *v = std::getenv("VCAM_SCENE"); v && *v && std::strcmp(v, "pattern") != 0) {
    std::string error;
    // Loaded into a separate object, so that a file that fails halfway cannot disturb the pattern
    // already in place.
    Scene s;
    if (load_scene_image(v, s, error)) {
      scene = std::move(s);
    } else {
      std::fprintf(stderr, "vcam: VCAM_SCENE %s: %s; using the test pattern\n", v, error.c_str());
    }
  }
  if (const char *v = std::getenv("VCAM_YCBCR_NATIVE"); v && parse_size(v, w, h)) {
    native_width = w;
    native_height = h;
  }
  if (const char *v = std::getenv("VCAM_YCBCR_ACCEPT"); v) {
    // The variable replaces the default list instead of adding to it; set but empty, it leaves an
    // encoder that accepts no size.
    accepted.clear();
    // "WxH[=DWxDH],..." : the device accepts WxH and delivers DWxDH.
    std::string list = v;
    std::size_t pos = 0;
    // For "640x480,1280x720=1280x704" the first turn takes the 7 characters before the comma and
    // moves pos to 8; the second finds no comma, takes the rest and moves pos past the end. An
    // empty item fails parse_size and is skipped.
    while (pos <= list.size()) {
      std::size_t comma = list.find(',', pos);
      if (comma == std::string::npos) comma = list.size();
      std::string item = list.substr(pos, comma - pos);
      std::size_t eq = item.find('=');
      int dw = 0, dh = 0;
      // Without an equals sign eq is npos, and substr then gives the whole item.
      if (parse_size(item.substr(0, eq).c_str(), w, h)) {
        dw = w;
        dh = h;
        // An unreadable delivered size drops the whole item; it does not fall back to the accepted
        // size.
        if (eq != std::string::npos && !parse_size(item.substr(eq + 1).c_str(), dw, dh)) dw = 0;
        if (dw > 0) accepted.push_back({w, h, dw, dh});
      }
      pos = comma + 1;
    }
  }
  if (const char *v = std::getenv("VCAM_TRACE"); v && *v && std::strcmp(v, "0") != 0) trace = true;
}

// ---- helpers (mutex held) -----------------------------------------------

double monotonic_now() {
  // Due times, deadlines and capture times all come from this one clock, so they can be compared,
  // and setting the wall clock does not move them.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// The request is cut to 32 bits because a code with its top bit set may arrive sign-extended in a
// 64-bit unsigned long. It reads no state, so it needs no lock. Null means the code is not one of
// the camera's.
const char *request_name(unsigned long request) {
  switch (static_cast<std::uint32_t>(request)) {
    case CAM_IOC_GET_PARAMS:
      return "GET_PARAMS";
    case CAM_IOC_SET_PARAMS:
      return "SET_PARAMS";
    case CAM_IOC_VCA_PRESCALER:
      return "VCA_PRESCALER";
    case CAM_IOC_VCA_LUT:
      return "VCA_LUT";
    case CAM_IOC_VCA_ADD:
      return "VCA_ADD";
    case CAM_IOC_VCA_REMOVE:
      return "VCA_REMOVE";
    case CAM_IOC_VIDSTREAM_CREATE:
      return "VIDSTREAM_CREATE";
    case CAM_IOC_VIDSTREAM_DESTROY:
      return "VIDSTREAM_DESTROY";
    case CAM_IOC_ALLOC_VMEM_BUFFER:
      return "ALLOC_VMEM_BUFFER";
    case CAM_IOC_FREE_VMEM_BUFFER:
      return "FREE_VMEM_BUFFER";
    case CAM_IOC_ENCODE_ADD:
      return "ENCODE_ADD";
    case CAM_IOC_ENCODE_READ:
      return "ENCODE_READ";
    case CAM_IOC_ENCODE_REMOVE:
      return "ENCODE_REMOVE";
    case CAM_IOC_CHECK_RESOLUTION:
      return "CHECK_RESOLUTION";
    default:
      return nullptr;
  }
}

// Formats into a stack buffer and writes the line in one call, without stdio buffering. snprintf
// cuts a text that does not fit.
void trace_event(const vcam_event &e) {
  char line[256];
  switch (e.kind) {
    case VCAM_EV_OPEN:
      std::snprintf(line, sizeof line, "vcam: open %s = %ld\n", e.path, e.result);
      break;
    case VCAM_EV_CLOSE:
      std::snprintf(line, sizeof line, "vcam: close %d (leftover %d)\n", e.fd, e.leftover);
      break;
    case VCAM_EV_IOCTL: {
      const char *name = request_name(e.request);
      std::snprintf(line, sizeof line, "vcam: ioctl %d %s (0x%08lx) arg 0x%" PRIx32 " = %ld%s%s\n",
                    e.fd, name ? name : "?", e.request, e.arg, e.result, e.error ? " " : "",
                    e.error ? std::strerror(e.error) : "");
      break;
    }
    case VCAM_EV_MMAP:
      std::snprintf(line, sizeof line,
                    "vcam: mmap %d length %" PRIu64 " offset 0x%" PRIx64 " = %#" PRIxPTR "\n", e.fd,
                    e.length, static_cast<std::uint64_t>(e.offset), e.addr);
      break;
    case VCAM_EV_MUNMAP:
      std::snprintf(line, sizeof line, "vcam: munmap %#" PRIxPTR " length %" PRIu64 " = %ld\n",
                    e.addr, e.length, e.result);
      break;
    // Printed by select_impl when the wait has ended, not when it was logged.
    case VCAM_EV_WAIT:
      std::snprintf(line, sizeof line, "vcam: select %d\n", e.fd);
      break;
    case VCAM_EV_FRAME:
      std::snprintf(line, sizeof line, "vcam: frame %u on %d\n", e.arg, e.fd);
      break;
    default:
      return;
  }
  if (::write(2, line, std::strlen(line)) < 0) {
    // nothing to do: tracing is best effort
  }
}

// Appends an event; returns its position for a later update of the result.
std::uint64_t log_event(State &s, const vcam_event &head, const void *record = nullptr,
                        std::size_t record_size = 0) {
  Event e;
  e.head = head;
  if (record && record_size) {
    // This cap is what lets vcam_event_get copy the record into its fixed array without a check of
    // its own.
    record_size = std::min<std::size_t>(record_size, VCAM_RECORD_MAX);
    e.head.record_size = static_cast<std::uint32_t>(record_size);
    auto p = static_cast<const std::uint8_t *>(record);
    e.record.assign(p, p + record_size);
  }
  // A wait has no result yet at this point; finish in select_impl traces it later, so tracing it
  // here would print it twice.
  if (s.trace && head.kind != VCAM_EV_WAIT) trace_event(e.head);
  // Dropping from the front shifts the indices, and the counter makes up for it. After 3 drops
  // with a full log, the newest event has position 3 + 65536 - 1 = 65538, the number it would have
  // had without drops.
  if (s.events.size() >= kMaxEvents) {
    s.events.pop_front();
    ++s.events_dropped;
  }
  s.events.push_back(std::move(e));
  return s.events_dropped + s.events.size() - 1;
}

// Finds an event by the position log_event returned, or null when it has since been dropped or
// cleared. A caller that released the lock in between must expect null.
Event *event_at(State &s, std::uint64_t position) {
  if (position < s.events_dropped) return nullptr;
  std::uint64_t i = position - s.events_dropped;
  return i < s.events.size() ? &s.events[i] : nullptr;
}

// Counts a call against pending injections; the error of the one that fires, else 0.
int injected(std::vector<Injection> &list, unsigned long request, bool match_request) {
  // With nth = 3, remaining goes 3, 2, 1 over two calls that pass, and the third call brings it to
  // 0, returns err and removes the entry.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (match_request && it->request != request) continue;
    if (--it->remaining <= 0) {
      int err = it->err;
      list.erase(it);
      return err;
    }
  }
  return 0;
}

// The encoder is matched by prefix, a camera by its full name: /dev/cam3 is served, /dev/cam4 and
// /dev/cam10 are not. path[9] is read only after path[8] proved to be a digit, so a short path is
// not read past its end. A null path is left to libc.
bool is_served_path(const char *path, int &camera, bool &ycbcr) {
  if (!path) return false;
  if (std::strncmp(path, "/dev/ycbcr", 10) == 0) {
    ycbcr = true;
    camera = -1;
    return true;
  }
  if (std::strncmp(path, "/dev/cam", 8) == 0 && path[8] >= '0' && path[8] < '0' + kCameras &&
      path[9] == '\0') {
    ycbcr = false;
    camera = path[8] - '0';
    return true;
  }
  return false;
}

// Null means that the descriptor is not the camera's, which is how the entry points decide to hand
// a call to libc.
Device *device_of(State &s, int fd) {
  auto it = s.devices.find(fd);
  return it == s.devices.end() ? nullptr : &it->second;
}

// Owner and kind are checked along with the handle, so a handle of another descriptor, or a VMEM
// handle where a control block is expected, counts as unknown.
Buffer *buffer_of(State &s, int fd, std::uint32_t handle, BufferKind kind) {
  auto it = s.buffers.find(handle);
  if (it == s.buffers.end() || it->second.owner != fd || it->second.kind != kind) return nullptr;
  return &it->second;
}

// Rounds up to whole pages, and 0 to one page. With 4096-byte pages, 1 gives 4096, 4096 stays, and
// 4097 gives 8192.
std::size_t page_round(std::size_t n) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (std::max<std::size_t>(n, 1) + page - 1) / page * page;
}

// A new zero-filled driver buffer; its handle, or 0 with errno set.
std::uint32_t new_buffer(State &s, int fd, BufferKind kind, std::size_t size) {
  // The upper bound also keeps the page rounding below from overflowing.
  if (size == 0 || size > kMaxBuffer) {
    errno = EINVAL;
    return 0;
  }
  Buffer b;
  b.kind = kind;
  b.owner = fd;
  b.size = size;
  b.map_size = page_round(size);
  b.memfd = static_cast<int>(memfd_create("vcam-buffer", MFD_CLOEXEC));
  if (b.memfd < 0) return 0;
  // A fresh memfd is empty; growing it supplies the zero bytes that a new buffer starts with.
  if (ftruncate(b.memfd, static_cast<off_t>(b.map_size)) != 0) {
    // close may change errno, so the reason is saved around it; callers pass it on to the client.
    int err = errno;
    libc().close(b.memfd);
    errno = err;
    return 0;
  }
  void *view = map_shared(b.memfd, b.map_size);
  if (view == MAP_FAILED) {
    int err = errno;
    libc().close(b.memfd);
    errno = err;
    return 0;
  }
  b.view = static_cast<std::uint8_t *>(view);
  // Handles are page-sized steps, as mapping offsets are on the camera.
  std::uint32_t handle = s.next_handle;
  // Handles go 0x10000, 0x11000, 0x12000 and so on. The wrap keeps them below 0x7ffff000, because
  // ioctl returns them as an int, where a larger value would turn negative and look like a
  // failure.
  s.next_handle += 0x1000;
  if (s.next_handle >= 0x7ffff000u) s.next_handle = 0x10000;
  b.handle = handle;
  s.buffers[handle] = b;
  return handle;
}

// Releases the driver's view and the memfd. A client mapping stays valid, since the kernel keeps
// the memory until its last mapping is gone. The iterator is dead afterwards.
void free_buffer(State &s, std::map<std::uint32_t, Buffer>::iterator it) {
  libc().munmap(it->second.view, it->second.map_size);
  libc().close(it->second.memfd);
  s.buffers.erase(it);
}

// The capture time of a frame taken at monotonic second `at`.
void capture_time(const State &s, double at, std::int32_t &sec, std::int32_t &usec) {
  if (s.fixed_time) {
    sec = s.fixed_sec;
    usec = s.fixed_usec;
    return;
  }
  // 12.25 gives 12 s and 250000 us. The clamp covers a fraction so close to 1 that the product
  // rounds up to a full million.
  const double whole = std::floor(at);
  sec = static_cast<std::int32_t>(whole);
  usec = std::min(999999, static_cast<std::int32_t>((at - whole) * 1e6));
}

// The word lies in memory shared with the client. Acquire makes whatever was written before a
// matching release store visible once the new value is seen. p must be 4-byte aligned.
std::uint32_t load_u32(const std::uint8_t *p) {
  return __atomic_load_n(reinterpret_cast<const std::uint32_t *>(p), __ATOMIC_ACQUIRE);
}
// Release order: the pixels and times written before this call are visible to a reader that
// acquires the new value.
void store_u32(std::uint8_t *p, std::uint32_t v) {
  __atomic_store_n(reinterpret_cast<std::uint32_t *>(p), v, __ATOMIC_RELEASE);
}

// Fills dst completely: fixture or rendered picture first, zeros to the end. render writes
// produced bytes, so the caller must make sure that produced does not exceed capacity. A 60-byte
// fixture in a buffer of 100 leaves 40 zeros.
void fill_pixels(State &s, std::uint8_t *dst, std::size_t capacity, std::size_t produced,
                 const auto &render) {
  if (s.fixture) {
    std::size_t n = std::min(capacity, s.fixture->size());
    // An empty fixture may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (n) std::memcpy(dst, s.fixture->data(), n);
    std::memset(dst + n, 0, capacity - n);
    return;
  }
  render();
  if (produced < capacity) std::memset(dst + produced, 0, capacity - produced);
}

// The frame is due for the armed requests of this device?
bool armed(State &s, const Device &d) {
  // One waiting buffer is enough. A VCA buffer is armed by the client's write into the shared
  // header, without an ioctl, so the state has to be read from memory here; an encode request is
  // armed by ENCODE_READ.
  for (auto &[handle, b] : s.buffers) {
    if (b.owner != d.fd) continue;
    if (b.kind == BufferKind::vca &&
        load_u32(b.view + offsetof(vca_frame_header, state)) == VCA_STATE_ARMED)
      return true;
    if (b.kind == BufferKind::control && b.read_pending) return true;
  }
  return false;
}

// At 30 frames per second a last frame at 10.000 s makes the next one due at 10.033 s. Rate 0
// gives 0.0, which has passed already.
double due_time(const State &s, const Device &d) {
  return s.rate > 0 ? d.last_frame + 1.0 / s.rate : 0.0;
}

// Writes the next frame into every armed request of the device.
void write_frame(State &s, Device &d) {
  // Frames keep the sensor's schedule while the client keeps up; a client
  // that came late gets a frame taken now, and the schedule starts again.
  const double now = monotonic_now();
  const double due = due_time(s, d);
  // Less than one period late, the frame keeps its due time: at 30 frames per second, due 10.033
  // and asked at 10.040, it is stamped 10.033. Asked at 10.100, it is stamped 10.100 and the
  // schedule runs on from there. The first frame, due in the far past, takes the second path.
  const double taken = s.rate > 0 && now - due < 1.0 / s.rate ? due : now;
  std::int32_t sec = 0, usec = 0;
  capture_time(s, taken, sec, usec);
  bool wrote = false;
  // Buffers armed together get the same picture, sequence number and capture time; the counter
  // moves on once after the loop.
  for (auto &[handle, b] : s.buffers) {
    if (b.owner != d.fd) continue;
    if (b.kind == BufferKind::vca &&
        load_u32(b.view + offsetof(vca_frame_header, state)) == VCA_STATE_ARMED) {
      std::uint8_t *pixels = b.view + VCA_FRAME_HEADER_SIZE;
      // Equal to width times height, since VCA_ADD allocated just the header and the pixels.
      const std::size_t bytes = b.size - VCA_FRAME_HEADER_SIZE;
      fill_pixels(s, pixels, bytes, static_cast<std::size_t>(b.width) * b.height, [&] {
        render_luma(s.scene, d.seq, b.width, b.height, pixels, static_cast<std::size_t>(b.width));
      });
      std::memcpy(b.view + offsetof(vca_frame_header, capture_sec), &sec, 4);
      std::memcpy(b.view + offsetof(vca_frame_header, capture_usec), &usec, 4);
      // The state goes last: a client that sees the buffer filled must also find its pixels and
      // times complete.
      store_u32(b.view + offsetof(vca_frame_header, state), kVcaStateFilled);
      wrote = true;
    } else if (b.kind == BufferKind::control && b.read_pending) {
      // Cleared first, so the request is used up even when the frame buffer below turns out to be
      // missing.
      b.read_pending = false;
      cam_encode_request *cb = reinterpret_cast<cam_encode_request *>(b.view);
      // The control block is shared memory and the VMEM buffer may have been freed since
      // ENCODE_READ, so the handle is looked up again. Without a fitting buffer no pixels are
      // written, but the block still gets its length and time.
      Buffer *frame = buffer_of(s, d.fd, cb->buffer_handle, BufferKind::vmem);
      const int w = d.params.width, h = d.params.height;
      // 4:2:2 takes two bytes per pixel: 640x480 gives 614400 bytes.
      const std::size_t produced = 2 * static_cast<std::size_t>(w) * h;
      if (frame && produced <= frame->size) {
        fill_pixels(s, frame->view, frame->size, produced,
                    [&] { render_ycbcr422(s.scene, d.seq, w, h, frame->view); });
      }
      // With an excess set, the reported length is derived from the client's own buffer_length, so
      // it exceeds the buffer whatever its size.
      const std::int32_t length = s.data_length_excess ? cb->buffer_length + s.data_length_excess
                                                       : static_cast<std::int32_t>(produced);
      cb->data_length = length;
      cb->capture_sec = sec;
      cb->capture_usec = usec;
      wrote = true;
    }
  }
  // With nothing armed there is no event and no post, and neither the counter nor the schedule
  // moves.
  if (!wrote) return;
  vcam_event e{};
  e.kind = VCAM_EV_FRAME;
  e.fd = d.fd;
  e.arg = d.seq;
  log_event(s, e);
  ++d.seq;
  // The stamped time, not the time of writing; otherwise small delays would add up and the rate
  // would drift.
  d.last_frame = taken;
  // Makes the eventfd readable. Posts add up in its counter, and a single read takes them
  // together.
  const std::uint64_t one = 1;
  if (::write(d.fd, &one, sizeof one) < 0) {
    // the counter cannot overflow with one post per frame
  }
}

// Counts buffers of the three kinds, plus one for a live stream. It has to run before close_impl
// frees them.
int count_leftover(State &s, int fd) {
  int n = 0;
  for (auto &[h, b] : s.buffers) n += b.owner == fd;
  Device *d = device_of(s, fd);
  if (d && d->stream) ++n;
  return n;
}

// ---- requests (mutex held) ------------------------------------------------

long fail(int err) {
  // Lets a handler leave with errno set and -1 in one statement, as ioctl reports failure.
  errno = err;
  return -1;
}

// Requests of a VCA device; ioctl_impl sends the encoder's elsewhere, so d.camera is a valid index
// here. Returns 0, a new handle, or -1 with errno. Records are copied in and out with memcpy, so
// the client's pointer needs no alignment.
long vca_request(State &s, Device &d, std::uint32_t request, void *arg) {
  CameraState &cam = s.cameras[d.camera];
  switch (request) {
    case CAM_IOC_GET_PARAMS: {
      if (!arg) return fail(EFAULT);
      cam_image_params p{};
      p.width = cam.width;
      p.height = cam.height;
      std::memcpy(arg, &p, sizeof p);
      return 0;
    }
    case CAM_IOC_VCA_PRESCALER: {
      if (!arg) return fail(EFAULT);
      cam_vca_prescaler p;
      std::memcpy(&p, arg, sizeof p);
      // The fraction f scales by 1024 / (1024 + f): 0 keeps the size, 1024 halves it.
      if (p.fraction < 0 || p.fraction > 1024) return fail(EINVAL);
      // Kept for the camera, and applied to buffers added from now on; existing buffers keep their
      // size.
      cam.prescaler_seen = true;
      cam.fraction = p.fraction;
      return 0;
    }
    // The table's size is checked, but its contents do not change the pixels.
    case CAM_IOC_VCA_LUT: {
      if (!arg) return fail(EFAULT);
      cam_vca_lut lut;
      std::memcpy(&lut, arg, sizeof lut);
      if (lut.size != CAM_VCA_LUT_BYTES) return fail(EINVAL);
      return 0;
    }
    case CAM_IOC_VCA_ADD: {
      if (!arg) return fail(EFAULT);
      cam_vca_request r;
      std::memcpy(&r, arg, sizeof r);
      if (r.scale > 4) return fail(EINVAL);
      // Each step of scale halves both sides: 1280x960 at scale 1 is 640x480, at scale 4 it is
      // 80x60.
      long long w = cam.width >> r.scale, h = cam.height >> r.scale;
      if (r.prescaler_on) {
        // With fraction 512, q is 1536 and 640x480 becomes 426x320, rounded down. Before a
        // prescaler record was seen, q is 1024 and the size stays.
        const long long q = 1024 + (cam.prescaler_seen ? cam.fraction : 0);
        w = w * 1024 / q;
        h = h * 1024 / q;
      }
      // A small sensor can shrink to nothing, and a non-positive size from vcam_set_sensor is
      // caught here as well.
      if (w <= 0 || h <= 0) return fail(EINVAL);
      std::uint32_t handle = new_buffer(s, d.fd, BufferKind::vca,
                                        static_cast<std::size_t>(w * h) + VCA_FRAME_HEADER_SIZE);
      // new_buffer has set errno already.
      if (!handle) return -1;
      Buffer &b = s.buffers[handle];
      b.width = static_cast<int>(w);
      b.height = static_cast<int>(h);
      return handle;
    }
    case CAM_IOC_VCA_REMOVE: {
      // The handle travels in the argument itself; arg is not a pointer here and must not be
      // followed.
      auto handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg));
      auto it = s.buffers.find(handle);
      if (it == s.buffers.end() || it->second.owner != d.fd || it->second.kind != BufferKind::vca)
        return fail(EINVAL);
      // The client has to unmap its views before it can remove the buffer.
      if (it->second.mapped) return fail(EBUSY);
      free_buffer(s, it);
      return 0;
    }
    default:
      // Also the answer to requests that only the encoder knows.
      return fail(ENOTTY);
  }
}

bool accepted_text(const State &s, const char *text, int &w, int &h) {
  // Decimal width, the letter x, decimal height, nothing else.
  int a = 0, b = 0, n = 0;
  // Nine digits at most, so the number fits an int. sscanf would skip leading blanks and take a
  // sign, hence the separate digit test: "640x480" passes, while " 640x480", "+640x480" and
  // "640X480" do not.
  if (std::sscanf(text, "%9d%n", &a, &n) != 1 || n == 0 ||
      !std::isdigit(static_cast<unsigned char>(text[0])))
    return false;
  const char *p = text + n;
  if (*p != 'x') return false;
  ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  // n now counts from p, and anything left after the height refuses the text.
  if (std::sscanf(p, "%9d%n", &b, &n) != 1 || p[n] != '\0') return false;
  // The first match wins, so for a size listed twice the earlier entry decides what is delivered.
  for (const Accepted &acc : s.accepted) {
    if (acc.width == a && acc.height == b) {
      w = acc.deliver_width;
      h = acc.deliver_height;
      return true;
    }
  }
  return false;
}

// Requests of the encoder. The order that works is SET_PARAMS, VIDSTREAM_CREATE, ENCODE_ADD, then
// ENCODE_READ; VMEM buffers can be allocated at any time before the read that uses them. By-value
// requests use value, the others treat arg as a record.
long ycbcr_request(State &s, Device &d, std::uint32_t request, void *arg) {
  const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg));
  switch (request) {
    case CAM_IOC_CHECK_RESOLUTION: {
      if (!arg) return fail(EFAULT);
      cam_resolution_query q;
      std::memcpy(&q, arg, sizeof q);
      // The text comes from the client and may lack its end.
      q.text[sizeof q.text - 1] = '\0';
      int w = 0, h = 0;
      if (accepted_text(s, q.text, w, h)) {
        q.valid = 1;
        q.width = w;
        q.height = h;
      } else {
        // A refused text is not a failed call: it returns 0 with valid = 0 and the native size as
        // the answer.
        q.valid = 0;
        q.width = s.native_width;
        q.height = s.native_height;
      }
      std::memcpy(arg, &q, sizeof q);
      return 0;
    }
    case CAM_IOC_GET_PARAMS: {
      if (!arg) return fail(EFAULT);
      cam_image_params p = d.params_set ? d.params : cam_image_params{};
      if (!d.params_set) {
        p.width = s.native_width;
        p.height = s.native_height;
      }
      std::memcpy(arg, &p, sizeof p);
      return 0;
    }
    case CAM_IOC_SET_PARAMS: {
      if (!arg) return fail(EFAULT);
      cam_image_params p;
      std::memcpy(&p, arg, sizeof p);
      if (p.width <= 0 || p.height <= 0 || p.width > 16384 || p.height > 16384) return fail(EINVAL);
      // Parameters are checked against the stream at its creation, so they may not change under
      // it.
      if (d.stream) return fail(EBUSY);
      d.params = p;
      d.params_set = true;
      return 0;
    }
    case CAM_IOC_VIDSTREAM_CREATE: {
      if (!arg) return fail(EFAULT);
      cam_vidstream_request r;
      std::memcpy(&r, arg, sizeof r);
      // The stream has to repeat the size that SET_PARAMS set.
      if (!d.params_set || r.word0 != 2 || r.byte4 != 1 || r.width != d.params.width ||
          r.height != d.params.height)
        return fail(EINVAL);
      if (d.stream) return fail(EBUSY);
      d.stream = true;
      return 0;
    }
    case CAM_IOC_VIDSTREAM_DESTROY:
      if (!d.stream) return fail(EINVAL);
      // Buffers and encode requests stay registered and have to be released on their own.
      d.stream = false;
      return 0;
    case CAM_IOC_ALLOC_VMEM_BUFFER: {
      // The argument is the size in bytes; 0 or more than kMaxBuffer is refused with EINVAL.
      std::uint32_t handle = new_buffer(s, d.fd, BufferKind::vmem, value);
      return handle ? static_cast<long>(handle) : -1;
    }
    case CAM_IOC_FREE_VMEM_BUFFER:
    case CAM_IOC_ENCODE_REMOVE: {
      // Both requests release a buffer in the same way; the kind keeps one from freeing what
      // belongs to the other.
      const BufferKind kind =
          request == CAM_IOC_FREE_VMEM_BUFFER ? BufferKind::vmem : BufferKind::control;
      auto it = s.buffers.find(value);
      if (it == s.buffers.end() || it->second.owner != d.fd || it->second.kind != kind)
        return fail(EINVAL);
      if (it->second.mapped) return fail(EBUSY);
      free_buffer(s, it);
      return 0;
    }
    case CAM_IOC_ENCODE_ADD: {
      if (value != 2 || !d.stream) return fail(EINVAL);
      std::uint32_t handle = new_buffer(s, d.fd, BufferKind::control, CAM_ENCODE_REQUEST_SIZE);
      return handle ? static_cast<long>(handle) : -1;
    }
    case CAM_IOC_ENCODE_READ: {
      Buffer *cb = buffer_of(s, d.fd, value, BufferKind::control);
      if (!cb || !d.stream) return fail(EINVAL);
      // Read through the driver's view: the client must have filled in the buffer handle and
      // length in its mapping before this call.
      const auto *rq = reinterpret_cast<const cam_encode_request *>(cb->view);
      Buffer *frame = buffer_of(s, d.fd, rq->buffer_handle, BufferKind::vmem);
      // Both the length the client states and the frame of the current parameters have to fit. For
      // 640x480 the VMEM buffer needs at least 614400 bytes.
      if (!frame || rq->buffer_length <= 0 ||
          static_cast<std::size_t>(rq->buffer_length) > frame->size ||
          2 * static_cast<std::size_t>(d.params.width) * d.params.height > frame->size)
        return fail(EINVAL);
      // Nothing is written yet; the frame is produced during a later wait, once it is due.
      cb->read_pending = true;
      return 0;
    }
    default:
      return fail(ENOTTY);
  }
}

// Requests whose argument is a number. ioctl_impl relies on this list to avoid reading such a
// number as the address of a record, so a new by-value request has to be added here.
bool by_value(std::uint32_t request) {
  switch (request) {
    case CAM_IOC_VCA_REMOVE:
    case CAM_IOC_ALLOC_VMEM_BUFFER:
    case CAM_IOC_FREE_VMEM_BUFFER:
    case CAM_IOC_ENCODE_ADD:
    case CAM_IOC_ENCODE_READ:
    case CAM_IOC_ENCODE_REMOVE:
    case CAM_IOC_VIDSTREAM_DESTROY:
      return true;
    default:
      return false;
  }
}

// ---- select -----------------------------------------------------------------

struct WaitSets {
  fd_set *r, *w, *e;
};

bool in_set(fd_set *set, int fd) { return set && FD_ISSET(fd, set); }

// Deadline of the caller's timeout, in monotonic seconds; infinity without one.
double deadline_of(const void *timeout, bool time64) {
  // Without a timeout the wait has no end of its own.
  if (!timeout) return INFINITY;
  double sec = 0;
  // The caller's struct has two 64-bit fields with 64-bit time or a 64-bit long, and two 32-bit
  // fields otherwise.
  if (time64 || sizeof(long) == 8) {
    std::int64_t tv[2];
    std::memcpy(tv, timeout, sizeof tv);
    sec = static_cast<double>(tv[0]) + static_cast<double>(tv[1]) * 1e-6;
  } else {
    std::int32_t tv[2];
    std::memcpy(tv, timeout, sizeof tv);
    sec = static_cast<double>(tv[0]) + static_cast<double>(tv[1]) * 1e-6;
  }
  // A negative timeout counts as 0, which makes the wait a single look.
  return monotonic_now() + std::max(0.0, sec);
}

}  // namespace

// ---- interposed entry points ------------------------------------------------------

bool open_needs_mode(int flags) {
  // open has a mode argument only for these flags. O_TMPFILE consists of several bits, one of them
  // shared with O_DIRECTORY, so the whole mask has to match.
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Other paths go on to libc before the state or its lock is touched. A served path gets an eventfd
// of its own, registered as a Device under its number.
int open_impl(OpenName name, const char *path, int flags, unsigned mode) {
  int camera = -1;
  bool ycbcr = false;
  if (!is_served_path(path, camera, ycbcr)) {
    const Libc &l = libc();
    switch (name) {
      case OpenName::open:
        return l.open(path, flags, mode);
      case OpenName::open64:
        return (l.open64 ? l.open64 : l.open)(path, flags, mode);
      case OpenName::open_2:
        return l.open_2 ? l.open_2(path, flags) : l.open(path, flags, mode);
      case OpenName::open64_2:
        return l.open64_2 ? l.open64_2(path, flags) : l.open(path, flags, mode);
    }
    return l.open(path, flags, mode);
  }
  State &s = state();
  std::lock_guard lock(s.mu);
  vcam_event e{};
  e.kind = VCAM_EV_OPEN;
  std::snprintf(e.path, sizeof e.path, "%s", path);
  int fd = -1;
  // Asked before the eventfd is made, so an injected failure leaves no descriptor behind.
  int err = injected(s.open_failures, 0, false);
  if (!err) {
    // Non-blocking, because select_impl reads the post while it holds the lock: if another waiter
    // has taken it, the read must fail at once instead of hanging.
    fd = eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    if (fd < 0) err = errno;
  }
  if (fd >= 0) {
    Device d;
    d.fd = fd;
    d.ycbcr = ycbcr;
    d.camera = camera;
    d.path = path;
    s.devices[fd] = d;
  }
  e.fd = fd;
  e.result = fd;
  e.error = err;
  log_event(s, e);
  // Set last, as logging may change errno on the way.
  if (err) errno = err;
  return fd;
}

int close_impl(int fd) {
  if (lock_held_here) return libc().close(fd);
  State &s = state();
  std::unique_lock lock(s.mu);
  Device *d = device_of(s, fd);
  if (!d) {
    // Released first, so that a close of some other file that takes long does not hold up the
    // camera.
    lock.unlock();
    return libc().close(fd);
  }
  // A closing descriptor gives back whatever is still registered on it;
  // client mappings stay valid until they are unmapped.
  const int leftover = count_leftover(s, fd);
  s.released_by_close += leftover;
  for (auto it = s.buffers.begin(); it != s.buffers.end();) {
    // free_buffer erases the entry, so the successor is taken beforehand.
    auto next = std::next(it);
    if (it->second.owner == fd) free_buffer(s, it);
    it = next;
  }
  // The entry goes before the descriptor does. The number may be reused as soon as it is closed,
  // and would otherwise be taken for this device.
  s.devices.erase(fd);
  int r = libc().close(fd);
  int err = r < 0 ? errno : 0;
  vcam_event e{};
  e.kind = VCAM_EV_CLOSE;
  e.fd = fd;
  e.result = r;
  e.error = err;
  e.leftover = leftover;
  log_event(s, e);
  if (err) errno = err;
  return r;
}

// Finds the device, runs the request in its handler and logs the call, injected failures included.
// Another descriptor's request goes to libc with the lock released.
int ioctl_impl(int fd, unsigned long request, void *arg, bool time64) {
  if (lock_held_here) {
    const Libc &l = libc();
    return (time64 && l.ioctl_time64 ? l.ioctl_time64 : l.ioctl)(fd, request, arg);
  }
  State &s = state();
  std::unique_lock lock(s.mu);
  Device *d = device_of(s, fd);
  if (!d) {
    lock.unlock();
    const Libc &l = libc();
    return (time64 && l.ioctl_time64 ? l.ioctl_time64 : l.ioctl)(fd, request, arg);
  }
  // A successful call leaves errno as the client had it, although the work in between may change
  // it.
  const int saved_errno = errno;
  const auto code = static_cast<std::uint32_t>(request);
  // The request code itself carries the record's size and direction.
  const std::uint32_t size = CAM_IOC_SIZE_OF(code);
  const std::uint32_t dir = CAM_IOC_DIR_OF(code);
  vcam_event e{};
  e.kind = VCAM_EV_IOCTL;
  e.fd = fd;
  e.request = request;
  const bool value = by_value(code);
  if (value) e.arg = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg));

  std::vector<std::uint8_t> record;
  // Records the client hands in are logged as the call saw them.
  if (!value && arg && size && (dir & CAM_IOC_DIR_WRITE)) {
    // Copied before the handler runs, since a request that also answers overwrites the record.
    auto p = static_cast<const std::uint8_t *>(arg);
    record.assign(p, p + std::min<std::uint32_t>(size, VCAM_RECORD_MAX));
  }
  long r;
  int err = injected(s.ioctl_failures, request, true);
  if (err) {
    // The handler is skipped, so an injected failure changes no driver state.
    r = fail(err);
  } else {
    errno = 0;
    r = d->ycbcr ? ycbcr_request(s, *d, code, arg) : vca_request(s, *d, code, arg);
    err = r < 0 ? errno : 0;
  }
  // Records the driver fills are logged as it filled them.
  if (!value && arg && size && dir == CAM_IOC_DIR_READ && r >= 0) {
    // This concerns requests that only read from the driver; a record that goes both ways stays
    // logged as the client passed it.
    auto p = static_cast<const std::uint8_t *>(arg);
    record.assign(p, p + std::min<std::uint32_t>(size, VCAM_RECORD_MAX));
  }
  e.result = r;
  e.error = err;
  log_event(s, e, record.data(), record.size());
  errno = err ? err : saved_errno;
  return static_cast<int>(r);
}

void *mmap_impl(void *addr, std::size_t length, int prot, int flags, int fd, std::int64_t offset,
                bool large) {
  // Used for mappings that are not the camera's. The 64-bit variant is preferred for callers that
  // used it, so that a large offset is not cut to a long.
  const auto pass_on = [&] {
    const Libc &l = libc();
    if (large && l.mmap64) return l.mmap64(addr, length, prot, flags, fd, offset);
    return l.mmap(addr, length, prot, flags, fd, static_cast<long>(offset));
  };
  // Anonymous mappings leave here without the lock, which keeps an allocator's calls out of the
  // camera's way.
  if (fd < 0 || (flags & MAP_ANONYMOUS) || lock_held_here) return pass_on();
  State &s = state();
  std::unique_lock lock(s.mu);
  if (!device_of(s, fd)) {
    lock.unlock();
    return pass_on();
  }
  vcam_event e{};
  e.kind = VCAM_EV_MMAP;
  e.fd = fd;
  e.length = length;
  e.offset = offset;
  void *result = MAP_FAILED;
  int err = injected(s.mmap_failures, 0, false);
  if (!err) {
    // The offset is the handle. It must fit 32 bits before the cast, or 0x100010000 would be cut
    // to 0x10000 and find the wrong buffer.
    auto it = offset >= 0 && offset <= 0xffffffffll
                  ? s.buffers.find(static_cast<std::uint32_t>(offset))
                  : s.buffers.end();
    if (it == s.buffers.end() || it->second.owner != fd) {
      err = EINVAL;  // no buffer at this offset: a failed request's result, or garbage
    } else if (length == 0 || length > it->second.size || (flags & MAP_SHARED) == 0) {
      // The limit is the size that was asked for, not its page-rounded size. A private mapping is
      // refused because the client's writes, such as arming a buffer, would not reach the driver's
      // view.
      err = EINVAL;
    } else {
      // Mapped from the start of the memfd: the client's offset has done its work by choosing the
      // buffer.
      result = libc().mmap64 ? libc().mmap64(addr, length, prot, flags, it->second.memfd, 0)
                             : libc().mmap(addr, length, prot, flags, it->second.memfd, 0);
      if (result == MAP_FAILED) {
        err = errno;
      } else {
        ++it->second.mapped;
        // Needed by munmap_impl, which is given no more than an address and a length.
        s.mappings[reinterpret_cast<std::uintptr_t>(result)] = Mapping{fd, it->first, length};
      }
    }
  }
  e.addr = reinterpret_cast<std::uintptr_t>(result);
  e.result = result == MAP_FAILED ? -1 : 0;
  e.error = err;
  log_event(s, e);
  if (err) errno = err;
  return result;
}

int munmap_impl(void *addr, std::size_t length) {
  if (lock_held_here) return libc().munmap(addr, length);
  State &s = state();
  std::unique_lock lock(s.mu);
  // Found by start address alone; an address inside a mapping is not in the table and goes to
  // libc.
  auto it = s.mappings.find(reinterpret_cast<std::uintptr_t>(addr));
  if (it == s.mappings.end()) {
    lock.unlock();
    return libc().munmap(addr, length);
  }
  int r = libc().munmap(addr, length);
  int err = r < 0 ? errno : 0;
  // A mapping is gone when it was unmapped with its own length; a shorter
  // unmapping leaves the rest of it mapped, and counted.
  if (r == 0 && page_round(length) >= page_round(it->second.length)) {
    // The buffer may have gone with its device while the mapping lived on, so a missing one is
    // normal here.
    auto b = s.buffers.find(it->second.handle);
    if (b != s.buffers.end() && b->second.owner == it->second.fd && b->second.mapped > 0)
      --b->second.mapped;
    s.mappings.erase(it);
  }
  vcam_event e{};
  e.kind = VCAM_EV_MUNMAP;
  e.fd = -1;
  e.addr = reinterpret_cast<std::uintptr_t>(addr);
  e.length = length;
  e.result = r;
  e.error = err;
  log_event(s, e);
  if (err) errno = err;
  return r;
}

// Waits for the client and plays the driver meanwhile. Each turn writes the frames that are due,
// then polls until the caller's deadline or the next due time, whichever comes first. The caller's
// sets stay untouched until the result is known, because each turn reads them again.
int select_impl(int nfds, void *readfds, void *writefds, void *exceptfds, void *timeout,
                bool time64) {
  State &s = state();
  WaitSets in{static_cast<fd_set *>(readfds), static_cast<fd_set *>(writefds),
              static_cast<fd_set *>(exceptfds)};
  std::unique_lock lock(s.mu);
  std::vector<int> devices;  // device descriptors waited on for reading
  bool any_device = false;
  // An fd_set holds FD_SETSIZE descriptors, so a larger nfds must not lead past its end.
  for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
    const bool asked = in_set(in.r, fd) || in_set(in.w, fd) || in_set(in.e, fd);
    if (asked && device_of(s, fd)) {
      any_device = true;
      // Only a wait for reading makes the driver produce frames.
      if (in_set(in.r, fd)) devices.push_back(fd);
    }
  }
  if (!any_device) {
    lock.unlock();
    const Libc &l = libc();
    return (time64 && l.select64 ? l.select64 : l.select)(nfds, readfds, writefds, exceptfds,
                                                          timeout);
  }

  const int saved_errno = errno;
  vcam_event ev{};
  ev.kind = VCAM_EV_WAIT;
  ev.fd = devices.empty() ? -1 : devices.front();
  // Logged before waiting, so another thread can see that the wait has begun; finish fills in the
  // result later.
  const std::uint64_t position = log_event(s, ev);
  // Has to be called with the lock held. The event may have left the log during a long wait, and
  // its result is then dropped.
  auto finish = [&](int result, int err) {
    if (Event *e = event_at(s, position)) {
      e->head.result = result;
      e->head.error = err;
      if (s.trace) trace_event(e->head);
    }
    errno = err ? err : saved_errno;
    return result;
  };
  if (int err = injected(s.select_failures, 0, false)) return finish(-1, err);

  // Fixed once as a point in time, so that further turns of the loop do not lengthen the wait.
  const double deadline = deadline_of(timeout, time64);
  for (;;) {
    // The driver writes the frames that are due.
    double next_due = INFINITY;
    const double now = monotonic_now();
    for (int fd : devices) {
      // Looked up again on each turn: the lock was free during poll, and another thread may have
      // closed the device.
      Device *d = device_of(s, fd);
      if (!d || !armed(s, *d)) continue;
      const double due = due_time(s, *d);
      if (due <= now) {
        write_frame(s, *d);
      } else {
        next_due = std::min(next_due, due);
      }
    }
    // Other threads must be able to arm, close or stop things while this one sleeps.
    lock.unlock();

    std::vector<pollfd> polled;
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
      short events = 0;
      if (in_set(in.r, fd)) events |= POLLIN;
      if (in_set(in.w, fd)) events |= POLLOUT;
      if (in_set(in.e, fd)) events |= POLLPRI;
      if (events) polled.push_back(pollfd{fd, events, 0});
    }
    const double until = std::min(deadline, next_due);
    // poll takes -1 as no limit, which applies when there is neither a deadline nor a frame to
    // come.
    int wait_ms = -1;
    if (std::isfinite(until)) {
      // Rounded up: 33.2 ms waits 34. Rounding down would wake early and spin with 0 ms waits
      // through the last fraction.
      wait_ms = static_cast<int>(std::ceil(std::max(0.0, until - monotonic_now()) * 1000.0));
    }
    int r = poll(polled.data(), polled.size(), wait_ms);
    int err = r < 0 ? errno : 0;
    lock.lock();
    if (r < 0) return finish(-1, err);  // EINTR from a signal, as a driver's wait would
    if (r == 0) {
      // poll can also run out because a frame fell due; only the caller's deadline ends the wait
      // with 0 and empty sets.
      if (monotonic_now() >= deadline) {
        if (in.r) FD_ZERO(in.r);
        if (in.w) FD_ZERO(in.w);
        if (in.e) FD_ZERO(in.e);
        return finish(0, 0);
      }
      continue;  // a frame fell due
    }
    fd_set out_r, out_w, out_e;
    FD_ZERO(&out_r);
    FD_ZERO(&out_w);
    FD_ZERO(&out_e);
    int count = 0;
    for (const pollfd &p : polled) {
      // A hang-up or an error counts as readable, as in select, so the client's next read can
      // report it.
      if (in_set(in.r, p.fd) && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
        FD_SET(p.fd, &out_r);
        // As in select, a descriptor that is ready in two sets counts twice.
        ++count;
        if (device_of(s, p.fd)) {
          std::uint64_t posted = 0;
          // Takes the posts and sets the counter back to 0, so the next wait blocks until a new
          // frame is written.
          if (::read(p.fd, &posted, sizeof posted) < 0) {
            // already taken by another waiter
          }
        }
      }
      if (in_set(in.w, p.fd) && (p.revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL))) {
        FD_SET(p.fd, &out_w);
        ++count;
      }
      if (in_set(in.e, p.fd) && (p.revents & POLLPRI)) {
        FD_SET(p.fd, &out_e);
        ++count;
      }
    }
    // poll reported something that belongs to none of the sets asked for, so the wait goes on.
    if (count == 0) continue;
    if (in.r) *in.r = out_r;
    if (in.w) *in.w = out_w;
    if (in.e) *in.e = out_e;
    return finish(count, 0);
  }
}

}  // namespace vcam

// ---- control API ----------------------------------------------------------------

using vcam::state;

extern "C" {

// The attribute exports the function even from a library built with hidden symbols; the same holds
// for the functions below. Loading VCAM_SCENE happens under the lock here, and lock_held_here
// sends the file's close and mmap calls straight to libc.
__attribute__((visibility("default"))) void vcam_reset(void) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.apply_defaults();
  s.events.clear();
  s.events_dropped = 0;
}

// Takes effect for GET_PARAMS and for buffers added later; buffers already added keep their size.
// A camera number other than -1 to 3 changes nothing, and the size is not checked until VCA_ADD
// uses it.
__attribute__((visibility("default"))) void vcam_set_sensor(int camera, int width, int height) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  for (int i = 0; i < vcam::kCameras; ++i) {
    if (camera == -1 || camera == i) {
      s.cameras[i].width = width;
      s.cameras[i].height = height;
    }
  }
}

__attribute__((visibility("default"))) void vcam_set_rate(double fps) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // Negative, infinite and NaN rates become 0, which means no pacing.
  s.rate = fps > 0 && std::isfinite(fps) ? fps : 0.0;
}

// A fixture set with vcam_set_scene_bytes stays in front of the pattern until it is cleared.
__attribute__((visibility("default"))) void vcam_set_scene_pattern(void) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.scene = vcam::Scene{};
}

__attribute__((visibility("default"))) int vcam_set_scene_image(const char *path) {
  if (!path) return -1;
  vcam::Scene scene;
  std::string error;
  // The file is read before the lock is taken, so waits and requests go on meanwhile, and a failed
  // load leaves the current scene in place.
  if (!vcam::load_scene_image(path, scene, error)) return -1;
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.scene = std::move(scene);
  return 0;
}

__attribute__((visibility("default"))) void vcam_set_scene_bytes(const void *bytes, size_t length) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  if (!bytes) {
    s.fixture.reset();
    return;
  }
  auto p = static_cast<const std::uint8_t *>(bytes);
  // The bytes are copied, so the caller may free its own at once.
  s.fixture.emplace(p, p + length);
}

__attribute__((visibility("default"))) void vcam_set_capture_time(int enable, int32_t sec,
                                                                  int32_t usec) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // With enable 0 the two numbers are stored but not used.
  s.fixed_time = enable != 0;
  s.fixed_sec = sec;
  s.fixed_usec = usec;
}

// The answer to GET_PARAMS before any SET_PARAMS, and to a resolution text that is not accepted.
__attribute__((visibility("default"))) void vcam_ycbcr_set_native(int width, int height) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.native_width = width;
  s.native_height = height;
}

__attribute__((visibility("default"))) void vcam_ycbcr_clear_accepted(void) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.accepted.clear();
}

__attribute__((visibility("default"))) void vcam_ycbcr_accept(int width, int height,
                                                              int deliver_width,
                                                              int deliver_height) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // Added at the end of the list; an earlier entry for the same size still wins.
  s.accepted.push_back({width, height, deliver_width, deliver_height});
}

__attribute__((visibility("default"))) void vcam_fail_ioctl(unsigned long request, int nth,
                                                            int err) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // An nth below 1 counts as 1, the next matching call.
  s.ioctl_failures.push_back({request, std::max(nth, 1), err});
}

__attribute__((visibility("default"))) void vcam_fail_mmap(int nth, int err) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // The request stays 0, since this list is counted without comparing it.
  s.mmap_failures.push_back({0, std::max(nth, 1), err});
}

__attribute__((visibility("default"))) void vcam_fail_select(int nth, int err) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.select_failures.push_back({0, std::max(nth, 1), err});
}

__attribute__((visibility("default"))) void vcam_fail_open(int nth, int err) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.open_failures.push_back({0, std::max(nth, 1), err});
}

__attribute__((visibility("default"))) void vcam_set_data_length_excess(int32_t extra) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  s.data_length_excess = extra;
}

__attribute__((visibility("default"))) size_t vcam_event_count(void) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // The bound for the index of vcam_event_get. Events dropped from a full log are not included, so
  // it stops at kMaxEvents.
  return s.events.size();
}

__attribute__((visibility("default"))) const char *vcam_request_name(unsigned long request) {
  // Takes no lock, because the names are constants.
  return vcam::request_name(request);
}

__attribute__((visibility("default"))) int vcam_event_get(size_t index, vcam_event *out) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  if (!out || index >= s.events.size()) return -1;
  const vcam::Event &e = s.events[index];
  *out = e.head;
  // Zeroed first, so the part beyond record_size holds no leftovers of an earlier event.
  std::memset(out->record, 0, sizeof out->record);
  if (!e.record.empty()) std::memcpy(out->record, e.record.data(), e.record.size());
  return 0;
}

__attribute__((visibility("default"))) void vcam_events_clear(void) {
  auto &s = state();
  std::lock_guard lock(s.mu);
  // Raised instead of set to 0, so a position held by a wait in progress falls below it and
  // event_at gives null, not a newer event.
  s.events_dropped += s.events.size();
  s.events.clear();
}

__attribute__((visibility("default"))) void vcam_get_counts(vcam_counts *out) {
  if (!out) return;
  auto &s = state();
  std::lock_guard lock(s.mu);
  *out = vcam_counts{};
  out->open = static_cast<int>(s.devices.size());
  // Includes mappings whose device is closed already; they count until the client unmaps them.
  out->mappings = static_cast<int>(s.mappings.size());
  for (auto &[h, b] : s.buffers) {
    switch (b.kind) {
      case vcam::BufferKind::vca:
        ++out->vca_buffers;
        break;
      case vcam::BufferKind::vmem:
        ++out->vmem_buffers;
        break;
      case vcam::BufferKind::control:
        ++out->encode_requests;
        break;
    }
  }
  for (auto &[fd, d] : s.devices) out->streams += d.stream;
  // A running total over all closes so far; vcam_reset does not clear it.
  out->released_by_close = s.released_by_close;
}

__attribute__((visibility("default"))) int vcam_registered(void) {
  vcam_counts c;
  // This takes the lock, which is not recursive, so vcam_registered must not be called by code
  // that holds it.
  vcam_get_counts(&c);
  return c.vca_buffers + c.streams + c.vmem_buffers + c.encode_requests;
}

__attribute__((visibility("default"))) void vcam_render_pattern_luma(uint32_t seq, int width,
                                                                     int height, uint8_t *dst,
                                                                     int stride) {
  if (!dst || stride < width) return;
  // A default Scene is the test pattern, whatever scene is in play, so no state and no lock are
  // needed.
  vcam::render_luma(vcam::Scene{}, seq, width, height, dst, static_cast<std::size_t>(stride));
}

__attribute__((visibility("default"))) int vcam_last_prescaler(int camera, int32_t *fraction) {
  if (camera < 0 || camera >= vcam::kCameras) return -1;
  auto &s = state();
  std::lock_guard lock(s.mu);
  // The record belongs to the camera, so it can still be read after the descriptor that sent it is
  // closed. A null fraction just asks whether there was one.
  if (!s.cameras[camera].prescaler_seen) return -1;
  if (fraction) *fraction = s.cameras[camera].fraction;
  return 0;
}

}  // extern "C"
