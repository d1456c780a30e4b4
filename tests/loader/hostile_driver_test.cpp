// A driver whose answers are valid calls with hostile values: capture sizes
// whose products wrap, zero and negative sizes, sizes larger than the
// sensor, a control block rewritten after set-up. On both back ends and in
// both modes of each, every mapping followed by an inaccessible page: each
// create or load fails with its logged reason or delivers a frame that lies
// within what was mapped or allocated, every unmapping has its mapping's
// own length, and nothing is held after ldr_delete.
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "framefeed/loader.h"
#include "vcam_fixture.h"

namespace {

using framefeed_test::events;

enum class Lie { none, capture_size, resolution };

struct Outcome {
  bool created;
  int level;             // of the message
  const char *function;  // of the message
  std::string message;
  std::array<int, 2> loads;  // results of two loads, when created
};

struct HostileAnswer {
  const char *name;
  const char *device;
  const char *resolution;
  Lie lie;
  int32_t width, height;   // the lie's size
  int32_t rewrite_offset;  // of a control-block field rewritten after set-up, or -1
  int32_t rewrite_value;
  Outcome first;   // VCA copy mode, YCbCr luma
  Outcome second;  // VCA pass-through mode, YCbCr colour
};

constexpr int32_t kBufferLength = 552;  // offsets in the encode control block
constexpr int32_t kDataLength = 556;

std::string no_frame_buffer(const char *frame, const char *capture) {
  return std::string("Failed to get capture parameters: a frame of ") + frame +
         " from the capture size " + capture + " does not fit a frame buffer";
}
Outcome vca_refused(std::string message) {
  return {false, -2, "init_vca_request", std::move(message), {}};
}
Outcome ycbcr_refused(const char *size, const char *why) {
  return {false,
          -2,
          "ldr_init_ycbcr_device",
          std::string("Failed to get capture parameters: size ") + size + " for 640x480 " + why,
          {}};
}
Outcome loads(std::array<int, 2> results, int level, const char *function, std::string message) {
  return {true, level, function, std::move(message), results};
}

const std::string kNoMapping = "mmap failed. " + std::string(std::strerror(EINVAL));

// clang-format off
const HostileAnswer kAnswers[] = {
    // The VCA sensor is 1280x960; GET_PARAMS answers the lie's size.
    {"wrapping 32-bit product", "/dev/vca", "65536x65537", Lie::capture_size, 65536, 65537, -1, 0,
     vca_refused(no_frame_buffer("65536x65537", "65536x65537")),
     vca_refused(no_frame_buffer("65536x65537", "65536x65537"))},
    {"product wrapping to 1", "/dev/vca", "2147483647x2147483647", Lie::capture_size,
     INT32_MAX, INT32_MAX, -1, 0,
     vca_refused(no_frame_buffer("2147483647x2147483647", "2147483647x2147483647")),
     vca_refused(no_frame_buffer("2147483647x2147483647", "2147483647x2147483647"))},
    {"zero capture size", "/dev/vca", "320x240", Lie::capture_size, 0, 0, -1, 0,
     vca_refused("Failed to get capture parameters: capture size 0x0 has no pixels"),
     vca_refused("Failed to get capture parameters: capture size 0x0 has no pixels")},
    {"negative capture width", "/dev/vca", "320x240", Lie::capture_size, -1280, 960, -1, 0,
     vca_refused("Failed to get capture parameters: capture size -1280x960 has no pixels"),
     vca_refused("Failed to get capture parameters: capture size -1280x960 has no pixels")},
    {"negative capture height", "/dev/vca", "320x240", Lie::capture_size, 1280, -960, -1, 0,
     vca_refused("Failed to get capture parameters: capture size 1280x-960 has no pixels"),
     vca_refused("Failed to get capture parameters: capture size 1280x-960 has no pixels")},
    {"larger than the sensor", "/dev/vca", "2560x1920", Lie::capture_size, 2560, 1920, -1, 0,
     vca_refused(kNoMapping), loads({0, 0}, -2, "decode_vca_vmem", kNoMapping)},
    {"4 GiB less 64 KiB, fitting 32 bits", "/dev/vca", "65536x65535", Lie::capture_size,
     65536, 65535, -1, 0,
     vca_refused(kNoMapping), loads({0, 0}, -2, "decode_vca_vmem", kNoMapping)},
    {"smaller than the sensor", "/dev/vca", "640x480", Lie::capture_size, 640, 480, -1, 0,
     loads({1, 1}, 1, "init_vca_request", "Setup VCA device finished"),
     loads({1, 1}, 1, "init_vca_request", "Setup VCA device finished")},

    // The encoder answers every resolution check as valid with the lie's size.
    {"frame-buffer length wrapping to 512", "/dev/ycbcr0", "640x480", Lie::resolution,
     2, 134217744, -1, 0,
     ycbcr_refused("2x134217744", "does not fit a frame buffer"),
     ycbcr_refused("2x134217744", "does not fit a frame buffer")},
    {"frame-buffer length of 2^31", "/dev/ycbcr0", "640x480", Lie::resolution, 32768, 32767,
     -1, 0,
     ycbcr_refused("32768x32767", "does not fit a frame buffer"),
     ycbcr_refused("32768x32767", "does not fit a frame buffer")},
    {"zero resolution answer", "/dev/ycbcr0", "640x480", Lie::resolution, 0, 0, -1, 0,
     ycbcr_refused("0x0", "has no pixels"), ycbcr_refused("0x0", "has no pixels")},
    {"negative resolution answer", "/dev/ycbcr0", "640x480", Lie::resolution, -640, 480, -1, 0,
     ycbcr_refused("-640x480", "has no pixels"), ycbcr_refused("-640x480", "has no pixels")},
    {"a length the driver cannot allocate", "/dev/ycbcr0", "640x480", Lie::resolution,
     32768, 32752, -1, 0,
     {false, -2, "ldr_init_ycbcr_device",
      "Failed to map the frame buffer: " + std::string(std::strerror(EINVAL)), {}},
     {false, -2, "ldr_init_ycbcr_device",
      "Failed to map the frame buffer: " + std::string(std::strerror(EINVAL)), {}}},

    // A 64x48 stream (6144 bytes mapped) whose control block the driver rewrites.
    {"buffer length rewritten to 2^31-1", "/dev/ycbcr0", "64x48", Lie::none, 0, 0,
     kBufferLength, INT32_MAX,
     loads({1, 1}, 0, "ldr_decode_ycbcr",
           "The control block gives the frame buffer 2147483647 bytes, but 6144 were mapped; "
           "the mapped length stays in use"),
     loads({1, 1}, 0, "ldr_decode_ycbcr",
           "The control block gives the frame buffer 2147483647 bytes, but 6144 were mapped; "
           "the mapped length stays in use")},
    {"buffer length rewritten to 2^32-1", "/dev/ycbcr0", "64x48", Lie::none, 0, 0,
     kBufferLength, -1,
     loads({0, 0}, -2, "ldr_decode_ycbcr",
           "Failed to read image data: got 0 bytes, expected -1 bytes"),
     loads({0, 0}, -2, "ldr_decode_ycbcr",
           "Failed to read image data: got 0 bytes, expected -1 bytes")},
    {"buffer length rewritten to 4096", "/dev/ycbcr0", "64x48", Lie::none, 0, 0,
     kBufferLength, 4096,
     loads({1, 0}, -2, "ldr_decode_ycbcr",
           "Failed to read image data: got 6144 bytes, expected 4096 bytes"),
     loads({1, 0}, -2, "ldr_decode_ycbcr",
           "Failed to read image data: got 6144 bytes, expected 4096 bytes")},
    {"data length rewritten to 2^31-1", "/dev/ycbcr0", "64x48", Lie::none, 0, 0,
     kDataLength, INT32_MAX,
     loads({0, 0}, -2, "ldr_decode_ycbcr",
           "Failed to read image data: got 2147483647 bytes, expected 6144 bytes"),
     loads({0, 0}, -2, "ldr_decode_ycbcr",
           "Failed to read image data: got 2147483647 bytes, expected 6144 bytes")},
};
// clang-format on

class HostileDriver : public framefeed_test::VcamTest {
 protected:
  // A camera without lies, rewrites or pacing, guard pages after every mapping.
  static void fresh_camera() {
    vcam_reset();
    vcam_set_rate(0);
    vcam_set_guard_pages(1);
    vcam_set_sensor(-1, 1280, 960);
    vcam_ycbcr_clear_accepted();
    vcam_ycbcr_accept(64, 48, 64, 48);
  }

  static void lie(const HostileAnswer &a) {
    if (a.lie == Lie::capture_size) vcam_lie_capture_size(1, a.width, a.height);
    if (a.lie == Lie::resolution) vcam_lie_resolution(1, a.width, a.height);
  }

  // The mappings of the event log, by address: their lengths.
  static std::map<uintptr_t, uint64_t> mapped() {
    std::map<uintptr_t, uint64_t> out;
    for (const vcam_event &e : events())
      if (e.kind == VCAM_EV_MMAP && e.result == 0) out[e.addr] = e.length;
    return out;
  }

  // A delivered frame lies within what was mapped (pass-through) or
  // allocated (planes): every byte of its rows is read, so that a frame past
  // its mapping meets the guard page and one past its plane meets ASan.
  static void expect_within(const ldr_image &img, bool pass_through) {
    ASSERT_NE(img.data[0], nullptr);
    ASSERT_GT(img.width, 0);
    ASSERT_GT(img.height, 0);
    const size_t end = static_cast<size_t>(img.height - 1) * img.stride + img.width;
    if (pass_through) {
      const auto at = reinterpret_cast<uintptr_t>(img.data[0]);
      bool inside = false;
      for (auto [addr, length] : mapped()) inside |= at >= addr && at + end <= addr + length;
      EXPECT_TRUE(inside) << "frame outside every mapping";
    }
    // Volatile reads: an optimised build keeps every one of them.
    const volatile uint8_t *pixels = img.data[0];
    for (int32_t r = 0; r < img.height; ++r)
      for (int32_t i = 0; i < img.width; ++i) (void)pixels[static_cast<size_t>(r) * img.stride + i];
  }

  // Every unmapping has the length of the mapping at its address.
  static void expect_own_lengths() {
    const auto lengths = mapped();
    for (const vcam_event &e : events()) {
      if (e.kind != VCAM_EV_MUNMAP) continue;
      const auto it = lengths.find(e.addr);
      ASSERT_NE(it, lengths.end()) << "unmapping of no mapping";
      EXPECT_EQ(e.length, it->second) << "unmapping of another length";
    }
  }
};

TEST_F(HostileDriver, EveryAnswerFailsWithItsReasonOrStaysWithinItsBuffers) {
  for (const HostileAnswer &a : kAnswers) {
    const bool vca = std::strcmp(a.device, "/dev/vca") == 0;
    for (int mode = 0; mode < 2; ++mode) {
      SCOPED_TRACE(std::string(a.name) +
                   (vca ? (mode ? ", pass-through" : ", copy") : (mode ? ", colour" : ", luma")));
      const Outcome &expected = mode ? a.second : a.first;
      fresh_camera();
      log_.clear();
      lie(a);
      const std::string resolution = std::string(a.resolution) + (vca && mode ? "@" : "");
      ldr_loader *l = ldr_create(a.device, resolution.c_str(), vca ? 0 : mode);
      ASSERT_EQ(l != nullptr, expected.created);
      if (l) {
        if (a.rewrite_offset >= 0) {
          EXPECT_EQ(vcam_rewrite_control(static_cast<uint32_t>(a.rewrite_offset), a.rewrite_value),
                    1);
        }
        for (int result : expected.loads) {
          ldr_image img{};
          ASSERT_EQ(ldr_load(l, &img), result);
          if (!result) continue;
          expect_within(img, vca && mode);
          for (uint8_t *plane : img.data) {
            if (plane) {
              EXPECT_EQ(ldr_image_release(l, plane), 1);
            }
          }
        }
        ldr_delete(l);
      }
      EXPECT_TRUE(log_.has(expected.level, expected.function, expected.message));
      if (expected.level == 0) {  // a warning is given once, however long the lie lasts
        int times = 0;
        for (const auto &m : log_.messages()) times += m.text == expected.message;
        EXPECT_EQ(times, 1);
      }
      expect_own_lengths();
      ExpectNothingHeld();
    }
  }
}

}  // namespace
