// The device state and its settings: defaults, the environment's settings,
// the devices and the driver buffers behind them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vcam_device.h"

namespace vcam {

// Allocated on the first call and never deleted, so calls that come while the process is exiting,
// after static destructors have run, still find it.
State &state() {
  static State *s = new State;
  return *s;
}

// Reads one size at the start of text and lets ',' or '=' follow it, so a list can be passed:
// "1280x720=640x480" gives 1280 and 720 and true. w and h are already written when the last check
// fails, so "64x48z" returns false with 64 and 48 stored; callers must go by the result.
bool parse_size(const char *text, int &w, int &h) {
  char *end = nullptr;
  errno = 0;
  long a = std::strtol(text, &end, 10);
  if (end == text || (*end != 'x' && *end != 'X') || errno) return false;
  const char *second = end + 1;
  long b = std::strtol(second, &end, 10);
  if (end == second || errno || a <= 0 || b <= 0 || a > 16384 || b > 16384) return false;
  w = static_cast<int>(a);
  h = static_cast<int>(b);
  return *end == '\0' || *end == ',' || *end == '=';
}

// out is written only on success. Null, empty text and "none" all succeed with a default Skip;
// "burst:10:3" gives start 10 and count 3.
bool parse_skip(const char *text, Skip &out) {
  Skip skip;
  if (!text || !*text || std::strcmp(text, "none") == 0) {
    out = skip;
    return true;
  }
  // Decimal numbers without sign, each ended by ':' or the text's end.
  const auto number = [](const char *&p, std::uint64_t &value) {
    // strtoull would take leading blanks and a sign, and turn "-1" into a huge value, hence the
    // test for a digit first.
    if (*p < '0' || *p > '9') return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(p, &end, 10);
    p = end;
    return errno == 0;
  };
  const char *p = nullptr;
  if (std::strncmp(text, "every:", 6) == 0) {
    p = text + 6;
    if (!number(p, skip.every) || *p != '\0' || skip.every < 2) return false;
    skip.kind = Skip::Kind::every;
  } else if (std::strncmp(text, "burst:", 6) == 0) {
    p = text + 6;
    // The increment steps over the colon so that the second number starts right behind it; if the
    // text ends there instead, the comparison fails and nothing past the end is read.
    if (!number(p, skip.start) || *p++ != ':' || !number(p, skip.count) || *p != '\0') return false;
    skip.kind = Skip::Kind::burst;
  } else {
    return false;
  }
  out = skip;
  return true;
}

namespace {

constexpr const char kSizeRule[] = "not WIDTHxHEIGHT (1 to 16384 each)";

// Whole text is one size, nothing after it.
bool whole_size(const char *text, int &w, int &h) {
  // parse_size tolerates a ',' or '=' after the size, so both are ruled out here. w and h may be
  // overwritten even when the result is false.
  return parse_size(text, w, h) && std::strpbrk(text, ",=") == nullptr;
}

// (snprintf: std::to_string would leave template instances among the
// virtual camera's exported names.)
std::string size_text(int w, int h) {
  // Two ints of at most 11 characters, the 'x' and the terminator need 24 bytes.
  char text[32];
  std::snprintf(text, sizeof text, "%dx%d", w, h);
  return text;
}

// A setting that cannot be read warns, as a bad VCAM_SCENE does, and the
// value in force stays.
void setting_refused(const char *name, const char *value, const char *why, const char *kept) {
  std::fprintf(stderr, "vcam: %s %s: %s; using %s\n", name, value, why, kept);
}

// The environment's settings over the defaults in set.
void read_environment(Settings &set) {
  int w = 0, h = 0;
  if (const char *v = std::getenv("VCAM_SENSOR"); v && *v) {
    if (whole_size(v, w, h)) {
      for (auto &c : set.cameras) {
        c.width = w;
        c.height = h;
      }
    } else {
      setting_refused("VCAM_SENSOR", v, kSizeRule,
                      size_text(set.cameras[0].width, set.cameras[0].height).c_str());
    }
  }
  if (const char *v = std::getenv("VCAM_RATE"); v && *v) {
    char *end = nullptr;
    const double r = std::strtod(v, &end);
    // strtod also reads "inf" and "nan": NaN fails r >= 0 and infinity fails isfinite. The test on
    // end refuses trailing text such as "30fps".
    if (end != v && *end == '\0' && r >= 0 && std::isfinite(r))
      set.rate = r;
    else {
      char kept[32];
      std::snprintf(kept, sizeof kept, "%g", set.rate);
      setting_refused("VCAM_RATE", v, "not a frame rate (0 or more frames/s)", kept);
    }
  }
  if (const char *v = std::getenv("VCAM_STALL_AFTER"); v && *v) {
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 0 && n <= INT32_MAX)
      for (int &left : set.stall_after) left = static_cast<int>(n);
    else
      setting_refused("VCAM_STALL_AFTER", v, "not a number of frames (0 or more)", "no stall");
  }
  if (const char *v = std::getenv("VCAM_SKIP"); v && *v) {
    Skip skip;
    if (parse_skip(v, skip))
      for (Skip &slot : set.skip) slot = skip;
    else
      setting_refused("VCAM_SKIP", v, "not every:N (N 2 or more), burst:START:COUNT or none",
                      "none");
  }
  if (const char *v = std::getenv("VCAM_SCENE_LOOP"); v && *v) {
    if (std::strcmp(v, "0") == 0 || std::strcmp(v, "1") == 0)
      set.scene_loop = *v == '1';
    else
      setting_refused("VCAM_SCENE_LOOP", v, "not 0 or 1", "1 (clips loop)");
  }
  if (const char *v = std::getenv("VCAM_SCENE_FIT"); v && *v) {
    if (std::strcmp(v, "crop") == 0 || std::strcmp(v, "stretch") == 0)
      set.scene_fit = *v == 's' ? Fit::stretch : Fit::crop;
    else
      setting_refused("VCAM_SCENE_FIT", v, "not crop or stretch", "crop");
  }
  if (const char *v = std::getenv("VCAM_SCENE"); v && *v && std::strcmp(v, "pattern") != 0) {
    std::string error;
    Scene s;
    // Loaded into a local scene, so that a failed load leaves set.scene as it was.
    if (load_scene(v, s, error)) {
      set.scene = std::move(s);
    } else {
      std::fprintf(stderr, "vcam: VCAM_SCENE %s: %s; using the test pattern\n", v, error.c_str());
    }
  }
  if (const char *v = std::getenv("VCAM_YCBCR_NATIVE"); v && *v) {
    if (whole_size(v, w, h)) {
      set.native_width = w;
      set.native_height = h;
    } else {
      setting_refused("VCAM_YCBCR_NATIVE", v, kSizeRule,
                      size_text(set.native_width, set.native_height).c_str());
    }
  }
  // Unlike the other settings, an empty value counts here: it clears the list, and the loop then
  // runs once on an empty item and adds nothing.
  if (const char *v = std::getenv("VCAM_YCBCR_ACCEPT"); v) {
    set.accepted.clear();
    // "WxH[=DWxDH],..." : the device accepts WxH and delivers DWxDH.
    std::string list = v;
    std::size_t pos = 0;
    while (pos <= list.size()) {
      std::size_t comma = list.find(',', pos);
      if (comma == std::string::npos) comma = list.size();
      std::string item = list.substr(pos, comma - pos);
      std::size_t eq = item.find('=');
      int dw = 0, dh = 0;
      // Without '=' eq is npos and substr yields the whole item. The delivered size starts as the
      // accepted one, so "640x480" stores 640, 480, 640, 480, while "1920x1080=640x360" stores
      // 1920, 1080, 640, 360.
      bool ok = whole_size(item.substr(0, eq).c_str(), w, h);
      dw = w;
      dh = h;
      if (ok && eq != std::string::npos) ok = whole_size(item.substr(eq + 1).c_str(), dw, dh);
      if (ok)
        set.accepted.push_back({w, h, dw, dh});
      else if (!item.empty())  // an empty list accepts nothing
        std::fprintf(stderr, "vcam: VCAM_YCBCR_ACCEPT: \"%s\" is not WxH or WxH=DWxDH; left out\n",
                     item.c_str());
      pos = comma + 1;
    }
  }
  if (const char *v = std::getenv("VCAM_TRACE"); v && *v && std::strcmp(v, "0") != 0)
    set.trace = true;
}

}  // namespace

// The order matters: drawings are settled before the assignment destroys the old scene, and
// begin_scene comes last because it reads the scene and may replace the rate that read_environment
// left.
void State::apply_defaults() {
  settle_drawings(*this);  // the scene goes
  settings = {};
  faults = {};
  observed = {};
  read_environment(settings);
  begin_scene(*this);
}

namespace {

// True for a value that read_environment refused as well, so a clip's rate does not displace the
// rate its warning said was in use.
bool rate_in_environment() {
  const char *v = std::getenv("VCAM_RATE");
  return v && *v;
}

}  // namespace

// Marks the present seq of each open device as its scene_base, then takes over a clip's frame rate
// unless VCAM_RATE is set.
void begin_scene(State &s) {
  for (auto &[fd, d] : s.devices) d.scene_base = d.seq;
  const Scene &scene = s.settings.scene;
  if (scene.kind == Scene::Kind::clip && scene.clip->rate_num > 0 && !rate_in_environment())
    s.settings.rate = static_cast<double>(scene.clip->rate_num) / scene.clip->rate_den;
}

// The assignment frees the previous scene's picture and clip, which is why drawings are settled
// first.
void start_scene(State &s, Scene scene) {
  settle_drawings(s);
  s.settings.scene = std::move(scene);
  begin_scene(s);
}

// Each matching entry passed counts down, and the first to reach zero is removed and gives its
// error: with remaining at 3, the third matching call fails. Entries behind it are not counted on
// that call. 0 means no error is due.
int injected(std::vector<Injection> &list, unsigned long request, bool match_request) {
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

// Only the first ten characters of a "/dev/ycbcr" path are compared; whatever follows is accepted.
// A "/dev/cam" path needs exactly one digit below kCameras. On false, camera and ycbcr are left
// alone.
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

Device *device_of(State &s, int fd) {
  auto it = s.devices.find(fd);
  return it == s.devices.end() ? nullptr : &it->second;
}

// A handle that belongs to another descriptor or is of another kind counts as unknown. The pointer
// holds until free_buffer erases that entry.
Buffer *buffer_of(State &s, int fd, std::uint32_t handle, BufferKind kind) {
  auto it = s.buffers.find(handle);
  if (it == s.buffers.end() || it->second.owner != fd || it->second.kind != kind) return nullptr;
  return &it->second;
}

// Rounds up to whole pages, with at least one: with 4096-byte pages, 0 and 1 give 4096 and 4097
// gives 8192.
std::size_t page_round(std::size_t n) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (std::max<std::size_t>(n, 1) + page - 1) / page * page;
}

// Returns 0 with errno set on failure, having closed what it opened. On success the entry in
// s.buffers owns the memfd and the view until free_buffer releases them.
std::uint32_t new_buffer(State &s, int fd, BufferKind kind, std::size_t size) {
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
  // The file gets the full mapped length, since touching a mapped page beyond the end of a file
  // raises SIGBUS.
  if (ftruncate(b.memfd, static_cast<off_t>(b.map_size)) != 0) {
    // close may change errno, so the cause of the failure is kept across it.
    int err = errno;
    libc().close(b.memfd);
    errno = err;
    return 0;
  }
  void *view = map_driver_view(s, b.memfd, b.map_size);
  if (view == MAP_FAILED) {
    int err = errno;
    libc().close(b.memfd);
    errno = err;
    return 0;
  }
  b.view = static_cast<std::uint8_t *>(view);
  // Handles are page-sized steps, as mapping offsets are on the camera.
  std::uint32_t handle = s.next_handle;
  s.next_handle += 0x1000;
  if (s.next_handle >= 0x7ffff000u) s.next_handle = 0x10000;
  b.handle = handle;
  s.buffers[handle] = b;
  return handle;
}

// Unmaps map_size, the rounded length that was mapped, not size. The iterator is invalid
// afterwards, so a loop over the buffers must step on before calling this.
void free_buffer(State &s, std::map<std::uint32_t, Buffer>::iterator it) {
  libc().munmap(it->second.view, it->second.map_size);
  libc().close(it->second.memfd);
  s.buffers.erase(it);
}

// Counts the buffers fd owns, plus one for a running stream: four buffers and a stream give 5.
// Buffers count even when fd has no device entry.
int count_leftover(State &s, int fd) {
  int n = 0;
  for (auto &[h, b] : s.buffers) n += b.owner == fd;
  Device *d = device_of(s, fd);
  if (d && d->stream) ++n;
  return n;
}

}  // namespace vcam
