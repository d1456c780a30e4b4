// The virtual camera's own cost: one 1920x1080 frame of the moving test
// pattern through each device per iteration (the VCA channel's luma, the
// encoder's 4:2:2 colour), delivered at once (rate 0), beside a memcpy of a
// frame of the same bytes. The counter x_memcpy of a frame row is its time
// over the memcpy row's for the same bytes, measured in the same process.
//
// Devices/N: N threads, each taking 32 frames from a device of its own (VCA
// cameras 0.., or encoder devices) per iteration. Devices served side by
// side keep the time per iteration of one device; a camera that serialises
// its devices takes N times as long. The counter x_one is the time per
// iteration over the one-device row's of the same kind.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <brisel5/cam_ioctl.h>
#include "vcam.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFramesPerThread = 32;

enum Kind { luma, colour };

std::size_t frame_bytes(Kind kind) {
  return static_cast<std::size_t>(kWidth) * kHeight * (kind == colour ? 2 : 1);
}

void *val(std::uint32_t v) { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(v)); }

[[noreturn]] void die(const char *what) {
  std::perror(what);
  std::exit(1);
}

bool wait_readable(int fd) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  return select(fd + 1, &set, nullptr, nullptr, nullptr) == 1;
}

// One device with one request, driven through the driver's calls.
class Device {
 public:
  virtual ~Device() = default;
  // Asks for a frame and waits until it is in.
  virtual void frame() = 0;
  virtual const std::uint8_t *pixels() const = 0;
};

class VcaDevice final : public Device {
 public:
  explicit VcaDevice(int camera) {
    vcam_set_sensor(camera, kWidth, kHeight);
    const std::string path = "/dev/cam" + std::to_string(camera);
    fd_ = open(path.c_str(), O_RDWR);
    if (fd_ < 0) die(path.c_str());
    cam_vca_request rq{};
    handle_ = ioctl(fd_, CAM_IOC_VCA_ADD, &rq);
    if (handle_ <= 0) die("CAM_IOC_VCA_ADD");
    length_ = frame_bytes(luma) + VCA_FRAME_HEADER_SIZE;
    map_ = static_cast<std::uint8_t *>(
        mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, handle_));
    if (map_ == MAP_FAILED) die("mmap");
  }
  ~VcaDevice() override {
    munmap(map_, length_);
    ioctl(fd_, CAM_IOC_VCA_REMOVE, val(static_cast<std::uint32_t>(handle_)));
    close(fd_);
  }
  void frame() override {
    reinterpret_cast<vca_frame_header *>(map_)->state = VCA_STATE_ARMED;
    if (!wait_readable(fd_)) die("select");
  }
  const std::uint8_t *pixels() const override { return map_ + VCA_FRAME_HEADER_SIZE; }

 private:
  int fd_ = -1, handle_ = 0;
  std::size_t length_ = 0;
  std::uint8_t *map_ = nullptr;
};

class EncoderDevice final : public Device {
 public:
  explicit EncoderDevice(int index) {
    const std::string path = "/dev/ycbcr" + std::to_string(index);
    fd_ = open(path.c_str(), O_RDWR);
    if (fd_ < 0) die(path.c_str());
    cam_image_params p{};
    p.width = kWidth;
    p.height = kHeight;
    if (ioctl(fd_, CAM_IOC_SET_PARAMS, &p) != 0) die("CAM_IOC_SET_PARAMS");
    cam_vidstream_request st{};
    st.word0 = 2;
    st.byte4 = 1;
    st.width = kWidth;
    st.height = kHeight;
    if (ioctl(fd_, CAM_IOC_VIDSTREAM_CREATE, &st) != 0) die("CAM_IOC_VIDSTREAM_CREATE");
    length_ = frame_bytes(colour);
    vmem_ = ioctl(fd_, CAM_IOC_ALLOC_VMEM_BUFFER, val(static_cast<std::uint32_t>(length_)));
    req_ = ioctl(fd_, CAM_IOC_ENCODE_ADD, val(2));
    if (vmem_ <= 0 || req_ <= 0) die("CAM_IOC_ALLOC_VMEM_BUFFER, CAM_IOC_ENCODE_ADD");
    cb_ = static_cast<cam_encode_request *>(
        mmap(nullptr, CAM_ENCODE_REQUEST_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, req_));
    frame_ = static_cast<std::uint8_t *>(
        mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, vmem_));
    if (cb_ == MAP_FAILED || frame_ == MAP_FAILED) die("mmap");
    cb_->word0 = 2;
    cb_->buffer_handle = static_cast<std::uint32_t>(vmem_);
    cb_->buffer_length = static_cast<std::int32_t>(length_);
  }
  ~EncoderDevice() override {
    munmap(frame_, length_);
    munmap(cb_, CAM_ENCODE_REQUEST_SIZE);
    ioctl(fd_, CAM_IOC_VIDSTREAM_DESTROY, nullptr);
    ioctl(fd_, CAM_IOC_FREE_VMEM_BUFFER, val(static_cast<std::uint32_t>(vmem_)));
    ioctl(fd_, CAM_IOC_ENCODE_REMOVE, val(static_cast<std::uint32_t>(req_)));
    close(fd_);
  }
  void frame() override {
    cb_->word584 = 2;
    if (ioctl(fd_, CAM_IOC_ENCODE_READ, val(static_cast<std::uint32_t>(req_))) != 0)
      die("CAM_IOC_ENCODE_READ");
    if (!wait_readable(fd_)) die("select");
  }
  const std::uint8_t *pixels() const override { return frame_; }

 private:
  int fd_ = -1, vmem_ = 0, req_ = 0;
  std::size_t length_ = 0;
  cam_encode_request *cb_ = nullptr;
  std::uint8_t *frame_ = nullptr;
};

std::unique_ptr<Device> make_device(Kind kind, int index) {
  if (kind == luma) return std::make_unique<VcaDevice>(index);
  return std::make_unique<EncoderDevice>(index);
}

void pattern_at_once() {
  vcam_reset();
  vcam_set_scene_pattern();
  vcam_set_rate(0);
}

// Seconds per iteration of the rows measured so far, by name: the baselines
// of the counters.
double &seconds_of(const std::string &row) {
  static std::vector<std::pair<std::string, double>> rows;
  for (auto &[name, s] : rows)
    if (name == row) return s;
  rows.emplace_back(row, 0.0);
  return rows.back().second;
}

const char *kind_name(Kind kind) { return kind == luma ? "luma" : "colour"; }

void BM_Memcpy(benchmark::State &state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  std::vector<std::uint8_t> src(frame_bytes(kind), 0x5a), dst(frame_bytes(kind), 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(kind_name(kind));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
  const auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  seconds_of(std::string("memcpy/") + kind_name(kind)) =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count() / 50;
}

void BM_Frame(benchmark::State &state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  pattern_at_once();
  auto device = make_device(kind, 0);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    device->frame();
    benchmark::DoNotOptimize(device->pixels());
  }
  const double per_frame =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
      static_cast<double>(state.iterations());
  state.SetLabel(kind_name(kind));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes(kind)));
  if (const double copy = seconds_of(std::string("memcpy/") + kind_name(kind)); copy > 0)
    state.counters["x_memcpy"] = per_frame / copy;
}

void BM_Devices(benchmark::State &state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  pattern_at_once();
  std::vector<std::unique_ptr<Device>> devices;
  for (int i = 0; i < n; ++i) devices.push_back(make_device(kind, i));
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (auto &d : devices)
      threads.emplace_back([&d] {
        for (int k = 0; k < kFramesPerThread; ++k) d->frame();
      });
    for (auto &t : threads) t.join();
  }
  const double per_iteration =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
      static_cast<double>(state.iterations());
  const std::string row = std::string("devices/") + kind_name(kind);
  if (n == 1) seconds_of(row) = per_iteration;
  if (const double one = seconds_of(row); one > 0) state.counters["x_one"] = per_iteration / one;
  state.SetLabel(std::string(kind_name(kind)) + ", " + std::to_string(n) + " device(s)");
}

BENCHMARK(BM_Memcpy)->Arg(luma)->Arg(colour)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame)->Arg(luma)->Arg(colour)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Devices)
    ->Args({luma, 1})
    ->Args({luma, 2})
    ->Args({colour, 1})
    ->Args({colour, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
