/*
 * framefeed C++ API, the core: a header-only RAII layer over the C functions
 * of <framefeed/loader.h> (Library, Loader, Frame). Nothing here throws
 * except Result::value() on a failed result (and std::bad_alloc). Programs
 * include <framefeed/framefeed.hpp>, which brings this header and the rest
 * of the layer.
 *
 * Quick start:
 *
 *   auto lib = framefeed::Library::open();
 *   if (!lib) { std::cerr << lib.error() << '\n'; return 1; }
 *   auto loader = framefeed::Loader::create(*lib, "/dev/vca", "320x240");
 *   if (!loader) { std::cerr << loader.error() << '\n'; return 1; }
 *   for (int i = 0; i < 10; ++i) {
 *     auto frame = loader->load();
 *     if (!frame) { std::cerr << frame.error() << '\n'; break; }
 *     framefeed::PlaneView y = frame->luma();
 *     use(y.row(0), y.width, y.height, y.pitch);
 *   }   // each frame gives its planes back when it goes out of scope
 *
 * Ownership (Library, Loader and Frame are move-only; an OwnedPlane copies
 * its samples; views, results and statuses are plain values):
 *   - Library: holds the library started (ldr_init). Guards share one
 *     start; ldr_terminate runs when the last guard, loader and frame is gone.
 *   - Loader: owns one ldr_loader. Its destructor deletes the C loader at
 *     once, unless pass-through frames (VCA resolution with "@") are still
 *     out: those frames keep the loader's state alive, and the C loader is
 *     deleted when the last of them is released. A pass-through frame thus
 *     never outlives its loader, whatever order things are destroyed in.
 *   - Frame: owns the pixel planes of one load and gives each plane back
 *     exactly once (ldr_image_release per plane) in release() or its
 *     destructor; a moved-from frame holds nothing. Copied frames (VCA copy
 *     mode, YCbCr) do not hold the loader: they stay valid after it is gone.
 *   - PlaneView: borrows the samples of a frame or of an OwnedPlane; it is
 *     valid only while that frame or plane lives and holds its planes.
 *   - Frame::raw() and Loader::get() lend the C records for calls this
 *     layer does not wrap: never release, delete or keep what they point to.
 *
 * Plane layout: the luma view uses the pitch that the load reported (the
 * image's stride; for pass-through frames the packed width). The chroma
 * views of a colour YCbCr frame hold width / 2 samples per row at pitch
 * qpix_align(width / 2), the rule of the raster-memory library; this header
 * calls qpix_align itself, so programs that use it link libqpix (the
 * pkg-config file and the CMake target framefeed::framefeed add it).
 *
 * Failures: Result<T> holds a value or a one-line reason; Status is the
 * same without a value. The library's own messages, which say more, go to
 * the platform's logging library as usual. A failed load also carries its
 * cause as a std::error_code, for branching without reading the text:
 *
 *   auto frame = loader->load(std::chrono::milliseconds(500));
 *   if (frame.timed_out()) ...      // no frame within 500 ms; try again later
 *   else if (frame.woken()) ...     // Loader::wake() ended the wait
 *   else if (!frame) ...            // frame.code(): the driver's or allocator's error
 *
 * Several loaders from one thread: framefeed::load_any (load_any.hpp) waits
 * for any of them; Loader::wait_fd() serves event loops. The converters over
 * plane views and to_rgb(frame) are in convert.hpp.
 *
 * Threads: the layer starts no threads and adds no locks beyond the library
 * start count. One Loader is used (load, move, destroy) by one thread at a
 * time; Loader::wake() may be called from any other thread while the Loader
 * lives. A Frame may be handed to another thread and released or destroyed
 * there, also while its loader loads the next frame. Result, PlaneView and
 * the converters keep no shared state.
 *
 * Signals: Loader::wake() is not async-signal-safe (it reaches the C loader
 * through a std::shared_ptr, which a signal handler may not use). ldr_wake
 * is: save the pointer of Loader::get() in a lock-free std::atomic before
 * the handler is installed, call ldr_wake on it in the handler, and restore
 * the handler before the Loader goes:
 *
 *   static std::atomic<ldr_loader *> to_wake{nullptr};
 *   extern "C" void on_ctrl_c(int) { if (ldr_loader *l = to_wake.load()) ldr_wake(l); }
 *   ...
 *   to_wake = loader->get();
 *   std::signal(SIGINT, on_ctrl_c);
 *   auto frame = loader->load(framefeed::no_limit);   // frame.woken() after Ctrl-C
 */
#ifndef FRAMEFEED_CORE_HPP
#define FRAMEFEED_CORE_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "framefeed's C++ headers need C++17 or later; C programs include <framefeed/loader.h>"
#endif

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <framefeed/loader.h>
#include <framefeed/values.hpp>

extern "C" {
/* Row stride rule of the platform's raster-memory library (libqpix). */
int qpix_align(int n);
}

namespace framefeed {

namespace detail {

// Why a luma-only frame cannot be asked for colour.
inline constexpr const char *kNoChroma =
    "the frame has no chroma planes (a /dev/ycbcr loader created with colour)";

// Count of users of the started library: ldr_init on the first, ldr_terminate
// after the last. The same mutex orders every start and end.
struct LibraryState {
  std::mutex mutex;
  int users = 0;
};
inline LibraryState &library_state() {
  static LibraryState state;
  return state;
}
using LibraryToken = std::shared_ptr<void>;

inline LibraryToken acquire_library(int &init_result) {
  LibraryState &s = library_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.users == 0) {
    init_result = ldr_init();
    if (init_result != 0) return nullptr;
  }
  ++s.users;
  init_result = 0;
  return LibraryToken(&s, [](void *) {
    LibraryState &st = library_state();
    std::lock_guard<std::mutex> l(st.mutex);
    if (--st.users == 0) ldr_terminate();
  });
}

// The C loader and what it needs: shared by the Loader and its pass-through
// frames, so that ldr_delete runs after the last of them is gone.
struct LoaderState {
  LibraryToken library;  // destroyed after ldr_delete below
  ldr_loader *raw = nullptr;
  LoaderState(LibraryToken lib, ldr_loader *loader) : library(std::move(lib)), raw(loader) {}
  LoaderState(const LoaderState &) = delete;
  LoaderState &operator=(const LoaderState &) = delete;
  ~LoaderState() { ldr_delete(raw); }
};

// Why the library refuses a device name (ldr_device_kind answers 0).
inline constexpr const char *kNotADevice =
    "not a camera device name (the library takes /dev/vca, an 18-character name such as "
    "/dev/vca_camera_02 for VCA camera 0 to 3, and names beginning with /dev/ycbcr)";

// The milliseconds of a timed load: -1 (no limit) for any negative
// timeout, and the longest wait the C call takes for one beyond it.
inline int limit_ms(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  return ms < 0 ? -1 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}
}  // namespace detail

// ---- Library ---------------------------------------------------------------

// The started library (ldr_init / ldr_terminate). Open one before creating
// loaders; keep it as long as convenient: loaders and frames keep the library
// started on their own until they are gone.
class Library {
 public:
  static Result<Library> open() {
    int rc = 0;
    detail::LibraryToken token = detail::acquire_library(rc);
    if (!token)
      return Result<Library>::failure("cannot start the library: ldr_init returned " +
                                      std::to_string(rc));
    return Result<Library>::success(Library(std::move(token)));
  }

  Library(Library &&) noexcept = default;
  Library &operator=(Library &&) noexcept = default;
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;
  ~Library() = default;

  explicit operator bool() const noexcept { return token_ != nullptr; }

 private:
  friend class Loader;
  explicit Library(detail::LibraryToken token) : token_(std::move(token)) {}
  detail::LibraryToken token_;
};

// ---- Frame -----------------------------------------------------------------

class Frame {
 public:
  Frame() = default;
  Frame(Frame &&other) noexcept
      : image_(other.image_),
        meta_(other.meta_),
        owner_(std::move(other.owner_)),
        library_(std::move(other.library_)) {
    other.forget();
  }
  Frame &operator=(Frame &&other) noexcept {
    if (this != &other) {
      release();
      image_ = other.image_;
      meta_ = other.meta_;
      owner_ = std::move(other.owner_);
      library_ = std::move(other.library_);
      other.forget();
    }
    return *this;
  }
  Frame(const Frame &) = delete;
  Frame &operator=(const Frame &) = delete;
  ~Frame() { release(); }

  // True while the frame holds planes.
  explicit operator bool() const noexcept { return image_.data[0] != nullptr; }

  std::int32_t width() const noexcept { return image_.width; }
  std::int32_t height() const noexcept { return image_.height; }
  std::int32_t stride() const noexcept { return image_.stride; }
  // YCbCr: how many times the requested size was doubled; VCA: 0.
  std::int32_t scale() const noexcept { return image_.scale; }
  // Capture time, nanoseconds since the epoch of the realtime clock.
  std::uint64_t timestamp_ns() const noexcept { return image_.timestamp; }
  // True for a frame in the driver's memory (VCA pass-through mode).
  bool pass_through() const noexcept { return owner_ != nullptr; }
  bool has_colour() const noexcept { return image_.data[1] && image_.data[2]; }

  PlaneView luma() const noexcept {
    if (!image_.data[0]) return {};
    return PlaneView{image_.data[0], image_.width, image_.height, image_.stride};
  }
  // Empty views unless the frame is a colour image.
  PlaneView cb() const noexcept { return chroma(image_.data[1]); }
  PlaneView cr() const noexcept { return chroma(image_.data[2]); }

  // The descriptor as the load filled it (planes are null after release()).
  const ldr_image &raw() const noexcept { return image_; }

  // Where the frame stands, as its load left it: sequence number, frames
  // missed before it, capture time on the driver's clock, the wall-clock
  // time the load returned (delay = delivered_ns - timestamp) and the
  // measured frame interval; see ldr_frame_meta_get. All zero for a frame
  // that no load filled.
  const ldr_frame_meta &info() const noexcept { return meta_; }

  // Gives every plane back, each once; later calls do nothing and answer
  // true. False when the library refused a plane (it logs why; a refused
  // pass-through buffer stays with the driver and the loader's deletion
  // reports it). Either way the frame holds nothing afterwards: a plane is
  // never handed to ldr_image_release twice.
  bool release() noexcept {
    bool ok = true;
    ldr_loader *loader = owner_ ? owner_->raw : nullptr;
    for (std::uint8_t *&plane : image_.data) {
      if (plane) {
        if (ldr_image_release(loader, plane) != 1) ok = false;
        plane = nullptr;
      }
    }
    owner_.reset();    // may delete the loader, after its last frame
    library_.reset();  // may end the library, after its last user
    return ok;
  }

 private:
  friend class Loader;
  Frame(const ldr_image &image, const ldr_frame_meta &meta,
        std::shared_ptr<detail::LoaderState> owner, detail::LibraryToken library)
      : image_(image), meta_(meta), owner_(std::move(owner)), library_(std::move(library)) {}

  PlaneView chroma(std::uint8_t *plane) const noexcept {
    if (!plane) return {};
    const std::int32_t w = image_.width / 2;
    return PlaneView{plane, w, image_.height, qpix_align(w)};
  }
  void forget() noexcept { image_.data[0] = image_.data[1] = image_.data[2] = nullptr; }

  ldr_image image_{};
  ldr_frame_meta meta_{};
  std::shared_ptr<detail::LoaderState> owner_;  // pass-through frames only
  detail::LibraryToken library_;
};

// ---- Loader ----------------------------------------------------------------

namespace detail {
struct AnyAccess;  // load_any's way to a Loader's frames (load_any.hpp)
}  // namespace detail

// The time-out of a load that waits without limit (and can still be woken).
inline constexpr std::chrono::milliseconds no_limit{-1};

class Loader {
 public:
  // A loader for device ("/dev/vca", "/dev/ycbcr...") at resolution
  // ("640x480"; VCA modifiers "!" prescaler, "@" pass-through). colour asks
  // for chroma planes (YCbCr only: refused here for a VCA device, which has
  // none). The library logs why a creation fails.
  static Result<Loader> create(const Library &library, const std::string &device,
                               const std::string &resolution, bool colour = false) {
    if (!library.token_) return Result<Loader>::failure("the library is not started");
    const unsigned kind = ldr_device_kind(device.c_str());
    if (kind == 0)
      return Result<Loader>::failure("cannot open " + device + ": " + detail::kNotADevice);
    if (colour && kind == LDR_DEVICE_VCA)
      return Result<Loader>::failure("cannot open " + device +
                                     " in colour: VCA devices deliver luma only (colour needs "
                                     "a /dev/ycbcr device)");
    ldr_loader *raw = ldr_create(device.c_str(), resolution.c_str(), colour ? 1u : 0u);
    if (!raw)
      return Result<Loader>::failure("cannot open " + device + " at resolution \"" + resolution +
                                     "\"");
    // Deleted again if the shared state cannot be allocated.
    std::unique_ptr<ldr_loader, void (*)(ldr_loader *)> owner(raw, ldr_delete);
    Loader loader;
    loader.state_ = std::make_shared<detail::LoaderState>(library.token_, raw);
    (void)owner.release();
    loader.info_.size = sizeof loader.info_;
    (void)ldr_info_get(raw, &loader.info_);
    loader.device_ = device;
    return Result<Loader>::success(std::move(loader));
  }

  Loader() = default;
  Loader(Loader &&other) noexcept
      : state_(std::move(other.state_)), info_(other.info_), device_(std::move(other.device_)) {
    other.info_ = ldr_info{};
  }
  Loader &operator=(Loader &&other) noexcept {
    if (this != &other) {
      state_ = std::move(other.state_);
      info_ = other.info_;
      other.info_ = ldr_info{};
      device_ = std::move(other.device_);
    }
    return *this;
  }
  Loader(const Loader &) = delete;
  Loader &operator=(const Loader &) = delete;
  ~Loader() = default;

  explicit operator bool() const noexcept { return state_ != nullptr; }

  // Waits for the next frame (no time-out; wake() does not end this wait).
  Result<Frame> load() {
    if (!state_) return Result<Frame>::failure("the loader is empty");
    ldr_image image{};
    if (ldr_load(state_->raw, &image) != 1)
      return Result<Frame>::failure("no frame from " + device_);
    return frame_of(image);
  }

  // Waits at most timeout for the next frame (no_limit, or any negative
  // timeout: without limit), or until wake(). A failure says which: timed_out(), woken(), or
  // else code() holds the error. After a time-out or a wake the loader is
  // as before, and the next load gets the next frame.
  Result<Frame> load(std::chrono::milliseconds timeout) {
    if (!state_) return Result<Frame>::failure("the loader is empty");
    const auto ms = timeout.count();
    ldr_image image{};
    if (ldr_load_timeout(state_->raw, &image, detail::limit_ms(timeout)) == 1)
      return frame_of(image);
    const int err = errno;
    const std::error_code code(err, std::generic_category());
    if (err == ETIMEDOUT)
      return Result<Frame>::failure(
          "no frame from " + device_ + " within " + std::to_string(ms) + " ms", code);
    if (err == ECANCELED)
      return Result<Frame>::failure("the wait for " + device_ + " was woken", code);
    return Result<Frame>::failure("no frame from " + device_ + ": " + code.message(), code);
  }

  // Ends the timed load in progress, or else the next one, as woken().
  // Safe from any thread while this Loader lives, but not in a signal
  // handler: there, call ldr_wake(get()) on a pointer saved beforehand (see
  // "Signals" above). Several wakes before a load end that one load only.
  // False for an empty loader.
  bool wake() const noexcept { return state_ && ldr_wake(state_->raw) == 1; }

  // A descriptor for an event loop to watch for readability: readable when
  // load(0ms) would return at once with a frame or woken(). arm(), or a
  // load(0ms) that timed out, arms it; see ldr_wait_fd for the rules. Never read, write or
  // close it; it lives as long as the C loader. -1 for an empty loader, or
  // when none can be made (the library logs why).
  int wait_fd() const noexcept { return state_ ? ldr_wait_fd(state_->raw) : -1; }

  // Makes the next request of the driver without waiting (ldr_arm, library
  // 0.4): an event loop takes one frame per readiness with load(0ms) and
  // arms the next after its work, so that slow work never holds the loop.
  // A request already armed stays; wakes stay for the next load.
  Status arm() {
    if (!state_) return Status::failure("the loader is empty");
    if (ldr_arm(state_->raw) == 1) return Status::success();
    return Status::failure("cannot arm " + device_ + ": " +
                           std::error_code(errno, std::generic_category()).message());
  }

  // Frames of this loader live in the driver's memory.
  bool pass_through() const noexcept { return info_.passthrough != 0; }
  // What the loader is: device kind, colour, pass-through, prescaler, and
  // the size, stride and scale of every frame (see ldr_info_get). All zero
  // for an empty loader.
  const ldr_info &info() const noexcept { return info_; }
  // The loader's totals so far: frames delivered and missed, time-outs,
  // wakes and failures (see ldr_stats_get); all zero for an empty loader.
  ldr_stats stats() const noexcept {
    ldr_stats totals{};
    totals.size = sizeof totals;
    if (!state_ || ldr_stats_get(state_->raw, &totals) != 1) totals = ldr_stats{};
    return totals;
  }
  const std::string &device() const noexcept { return device_; }
  // The C loader, for calls this layer does not wrap; stays owned here.
  ldr_loader *get() const noexcept { return state_ ? state_->raw : nullptr; }

 private:
  friend struct detail::AnyAccess;
  Result<Frame> frame_of(const ldr_image &image) {
    ldr_frame_meta meta{};
    meta.size = sizeof meta;
    if (ldr_frame_meta_get(state_->raw, &meta) != 1) meta = ldr_frame_meta{};
    return Result<Frame>::success(
        Frame(image, meta, pass_through() ? state_ : nullptr, state_->library));
  }

  std::shared_ptr<detail::LoaderState> state_;
  ldr_info info_{};
  std::string device_;
};

}  // namespace framefeed

#endif
