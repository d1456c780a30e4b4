// Frame capture of YCbCr loaders on the virtual camera: unpacking of fixture
// frames, the size check, the wait, allocation failures and the frame-buffer
// bound.
#include "ycbcr_test_support.h"

#include <ctime>

using namespace ycbcr_test;

namespace {

// Drives ldr_load and ldr_decode_ycbcr against the virtual camera and checks the planes, log
// messages and device requests that result. A test gets a loader from create, gives the camera
// known bytes, then either has ldr_load fill an image or calls the decoder directly on a
// descriptor from prepared. The control block is shared with the driver, so tests read results
// from it and one also plants a value there. Events and messages pile up, so they are cleared
// before a step whose requests or messages are counted.
class YcbcrCapture : public YcbcrDevice {
 protected:
  // A loader through ldr_create on a device that accepts exactly w x h.
  LoaderPtr create(int w, int h, unsigned colour) {
    accept_only(w, h);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    LoaderPtr l(ldr_create("/dev/ycbcr0", size.c_str(), colour));
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value. The null loader is still returned, so callers check it themselves before going on.
    EXPECT_NE(l, nullptr) << size;
    // Creating the loader leaves its own set-up events behind; dropping them lets a test count
    // just the requests of its captures.
    vcam_events_clear();
    log_.clear();
    return l;
  }

  // An image descriptor as ldr_load prepares it.
  static ldr_image prepared(const ldr_loader *l) {
    // Value-initialisation leaves the plane pointers null, which tests rely on when they check
    // that a refused capture handed nothing out.
    ldr_image img{};
    img.width = l->params.width;
    img.height = l->params.height;
    img.stride = qpix_align(img.width);
    return img;
  }

  // A view into the loader's mapping, not a copy: writes through it reach the block the decoder
  // reads, and the pointer is good no longer than the mapping.
  static cam_encode_request *block(ldr_loader *l) {
    return static_cast<cam_encode_request *>(l->request_map);
  }
};

// Source bytes that differ from their neighbours.
std::vector<uint8_t> scene(size_t n) {
  // A linear congruential generator with a fixed seed, so a failing comparison repeats on the next
  // run. The unsigned arithmetic wraps modulo 2^32 by definition. Bits 16 to 23 are taken because
  // the lowest bits of such a generator repeat after short periods. The first state is 3554416254,
  // which gives the byte 220.
  std::vector<uint8_t> v(n);
  uint32_t s = 12345;
  for (auto &b : v) {
    s = s * 1103515245u + 12345u;
    b = static_cast<uint8_t>(s >> 16);
  }
  return v;
}

}  // namespace

TEST_F(YcbcrCapture, FourByOneFrameThroughLoad) {
  // Two pixel pairs, each stored as Cb, Y, Cr, Y. Luma is at the odd offsets (20, 40, 60, 80), Cb
  // at offsets 0 and 4 (10, 50), Cr at 2 and 6 (30, 70).
  const uint8_t bytes[] = {10, 20, 30, 40, 50, 60, 70, 80};
  for (unsigned colour : {0u, 1u}) {
    SCOPED_TRACE(colour ? "colour" : "luma only");
    LoaderPtr l = create(4, 1, colour);
    ASSERT_NE(l, nullptr);
    vcam_set_scene_bytes(bytes, sizeof bytes);
    ldr_image img{};
    ASSERT_EQ(ldr_load(l.get(), &img), 1);
    EXPECT_EQ(img.width, 4);
    EXPECT_EQ(img.height, 1);
    EXPECT_EQ(img.scale, 0);
    ASSERT_NE(img.data[0], nullptr);
    EXPECT_EQ(bytes_at(img.data[0], 4), (std::vector<uint8_t>{20, 40, 60, 80}));
    if (colour) {
      ASSERT_NE(img.data[1], nullptr);
      ASSERT_NE(img.data[2], nullptr);
      EXPECT_EQ(bytes_at(img.data[1], 2), (std::vector<uint8_t>{10, 50}));
      EXPECT_EQ(bytes_at(img.data[2], 2), (std::vector<uint8_t>{30, 70}));
    } else {
      EXPECT_EQ(img.data[1], nullptr);
      EXPECT_EQ(img.data[2], nullptr);
    }
    // One load makes exactly one read request, and its argument is the handle kept in the loader
    // since set-up.
    const auto reads = ioctls(CAM_IOC_ENCODE_READ);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].arg, l->request_handle);
    EXPECT_EQ(block(l.get())->word584, 2u);
    release_planes(img);
    vcam_set_scene_bytes(nullptr, 0);
  }
}

// The image's scale is the number of doublings the device needed.
TEST_F(YcbcrCapture, LoadReportsTheDoublings) {
  accept_only(320, 240);
  // The device takes just 320x240, so 80x60 is doubled to 160x120 and then to 320x240: two
  // doublings, and the image has the settled size, not the requested one.
  LoaderPtr l(ldr_create("/dev/ycbcr0", "80x60", 0));
  ASSERT_NE(l, nullptr);
  ldr_image img{};
  ASSERT_EQ(ldr_load(l.get(), &img), 1);
  EXPECT_EQ(img.scale, 2);
  EXPECT_EQ(img.width, 320);
  EXPECT_EQ(img.height, 240);
  release_planes(img);
}

// The frame is stamped with the capture time the driver wrote into the
// control block, moved to the realtime clock.
TEST_F(YcbcrCapture, LoadStampsFromTheControlBlock) {
  LoaderPtr l = create(16, 16, 0);
  ASSERT_NE(l, nullptr);
  vcam_set_capture_time(1, 4000, 999999);
  // Both clocks are sampled next to each other before the load; their difference is what turns a
  // monotonic time into a realtime one.
  timespec mono{}, real{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_REALTIME, &real);
  ldr_image img{};
  ASSERT_EQ(ldr_load(l.get(), &img), 1);
  EXPECT_EQ(block(l.get())->capture_sec, 4000);
  EXPECT_EQ(block(l.get())->capture_usec, 999999);
  const double offset =
      (static_cast<double>(real.tv_sec) - static_cast<double>(mono.tv_sec)) * 1e9 +
      (static_cast<double>(real.tv_nsec) - static_cast<double>(mono.tv_nsec));
  // 4000 s and 999999 us make 4000999999000 ns on the monotonic clock. The tolerance of one second
  // absorbs the gap between this test's clock readings and the loader's, as well as the rounding
  // of large nanosecond counts in a double.
  const double expected = offset + 4000.999999e9;
  EXPECT_NEAR(static_cast<double>(img.timestamp), expected, 1e9);
  release_planes(img);
  vcam_set_capture_time(0, 0, 0);
}

TEST_F(YcbcrCapture, SecondRowAtThePlanePitch) {
  LoaderPtr l = create(6, 2, 0);
  ASSERT_NE(l, nullptr);
  // Source rows are packed without padding: 6 pixels take 12 bytes, so row 1 starts at byte 12 and
  // its first luma byte is 13. In the plane, the same row starts at the aligned pitch instead.
  std::vector<uint8_t> bytes(24);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  vcam_set_scene_bytes(bytes.data(), bytes.size());
  ldr_image img = prepared(l.get());
  ASSERT_EQ(ldr_decode_ycbcr(l.get(), &img), 1);
  const int s = qpix_align(6);
  EXPECT_EQ(bytes_at(img.data[0], 6), (std::vector<uint8_t>{1, 3, 5, 7, 9, 11}));
  EXPECT_EQ(bytes_at(img.data[0] + s, 6), (std::vector<uint8_t>{13, 15, 17, 19, 21, 23}));
  release_planes(img);
}

// Widths that take each extraction variant, with and without colour, against
// the byte rule; chroma at pitch qpix_align(width / 2).
TEST_F(YcbcrCapture, UnpackedPlanesFollowTheByteRule) {
  const struct { int w, h; } sizes[] = {{640, 4}, {8, 3}, {6, 3}, {48, 2}, {20, 5}};
  for (const auto &sz : sizes)
    for (unsigned colour : {0u, 1u}) {
      SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + (colour ? " colour" : ""));
      LoaderPtr l = create(sz.w, sz.h, colour);
      ASSERT_NE(l, nullptr);
      const auto src = scene(static_cast<size_t>(2 * sz.w * sz.h));
      vcam_set_scene_bytes(src.data(), src.size());
      ldr_image img = prepared(l.get());
      ASSERT_EQ(ldr_decode_ycbcr(l.get(), &img), 1);
      // Luma and chroma have separate pitches, each aligned from its own width, so the chroma
      // pitch must not be taken as half the luma pitch.
      const int s = qpix_align(sz.w), c = qpix_align(sz.w / 2);
      for (int r = 0; r < sz.h; ++r) {
        std::vector<uint8_t> y(sz.w), cb(sz.w / 2), cr(sz.w / 2);
        // The expected planes are computed one byte at a time, independently of the decoder. For
        // width 8, row 1 starts at byte 16: its first luma byte is 17, and its second pair has Cb
        // at 20 and Cr at 22.
        for (int i = 0; i < sz.w; ++i) y[i] = src[r * 2 * sz.w + 2 * i + 1];
        for (int k = 0; k < sz.w / 2; ++k) {
          cb[k] = src[r * 2 * sz.w + 4 * k];
          cr[k] = src[r * 2 * sz.w + 4 * k + 2];
        }
        // The comparison covers the pixels of a row and leaves out the bytes between the width and
        // the pitch.
        EXPECT_EQ(bytes_at(img.data[0] + r * s, sz.w), y) << "row " << r;
        if (colour) {
          EXPECT_EQ(bytes_at(img.data[1] + r * c, sz.w / 2), cb) << "row " << r;
          EXPECT_EQ(bytes_at(img.data[2] + r * c, sz.w / 2), cr) << "row " << r;
        }
      }
      release_planes(img);
      vcam_set_scene_bytes(nullptr, 0);
    }
}

// The reported size is checked before the read request, against the
// frame-buffer length; equal passes.
TEST_F(YcbcrCapture, SizeCheck) {
  LoaderPtr l = create(16, 16, 0);
  ASSERT_NE(l, nullptr);
  const int32_t length = block(l.get())->buffer_length;

  block(l.get())->data_length = length;
  ldr_image img = prepared(l.get());
  ASSERT_EQ(ldr_decode_ycbcr(l.get(), &img), 1);
  release_planes(img);

  // The excess shows up in the length reported with the next frame. Because the check runs before
  // the read request, this call still passes on the old value and leaves length + 1 in the block;
  // the call after it is the one refused.
  vcam_set_data_length_excess(1);
  ASSERT_EQ(ldr_decode_ycbcr(l.get(), &img), 1);  // this frame reports one byte too many
  release_planes(img);
  EXPECT_EQ(block(l.get())->data_length, length + 1);
  vcam_events_clear();
  log_.clear();
  img = prepared(l.get());
  EXPECT_EQ(ldr_decode_ycbcr(l.get(), &img), 0);
  EXPECT_TRUE(ioctls(CAM_IOC_ENCODE_READ).empty());
  ASSERT_EQ(log_.messages().size(), 1u);
  EXPECT_TRUE(log_.has(-2, "ldr_decode_ycbcr",
                       "Failed to read image data: got " + std::to_string(length + 1) +
                           " bytes, expected " + std::to_string(length) + " bytes"));
  EXPECT_EQ(img.data[0], nullptr);
  vcam_set_data_length_excess(0);
}

TEST_F(YcbcrCapture, WaitAgainAfterInterruption) {
  LoaderPtr l = create(16, 16, 0);
  ASSERT_NE(l, nullptr);
  // One interrupted wait must be repeated silently, so two wait events are expected and no
  // message.
  vcam_fail_select(1, EINTR);
  ldr_image img = prepared(l.get());
  ASSERT_EQ(ldr_decode_ycbcr(l.get(), &img), 1);
  EXPECT_TRUE(log_.messages().empty());
  size_t waits = 0;
  for (const vcam_event &e : events()) waits += e.kind == VCAM_EV_WAIT;
  EXPECT_EQ(waits, 2u);
  release_planes(img);
}

// A failed read request or wait fails the capture; nothing is allocated and
// the descriptor keeps what it held.
TEST_F(YcbcrCapture, ReadOrWaitFailure) {
  const struct {
    const char *name;
    void (*inject)();
    std::string message;
  } cases[] = {
      {"read request", [] { vcam_fail_ioctl(CAM_IOC_ENCODE_READ, 1, EIO); },
       "Failed to read image data: " + err_text(EIO)},
      {"wait", [] { vcam_fail_select(1, EBADF); },
       "Failed to wait for image data: " + err_text(EBADF)},
  };
  LoaderPtr l = create(16, 16, 1);
  ASSERT_NE(l, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    c.inject();
    ldr_image img = prepared(l.get());
    uint8_t marker = 0;
    // Pointers to a local byte stand in for what the caller held before; finding them unchanged
    // shows that the failed call did not write to the descriptor.
    img.data[0] = img.data[1] = img.data[2] = &marker;
    EXPECT_EQ(ldr_decode_ycbcr(l.get(), &img), 0);
    EXPECT_EQ(img.data[0], &marker);
    EXPECT_EQ(img.data[2], &marker);
    ASSERT_EQ(log_.messages().size(), 1u);
    EXPECT_TRUE(log_.has(-2, "ldr_decode_ycbcr", c.message));
    EXPECT_EQ(qpix_debug_outstanding(), outstanding_);
  }
}

// A plane that cannot be allocated fails the load and hands nothing out:
// planes obtained before it are given back at once.
TEST_F(YcbcrCapture, PlaneAllocationFailure) {
  LoaderPtr l = create(16, 16, 1);
  ASSERT_NE(l, nullptr);
  // A colour image takes three plane allocations, so failing the first, second and third in turn
  // covers giving back none, one and two planes. The same loader serves all rounds, which also
  // shows that a failure does not spoil it.
  for (int nth : {1, 2, 3}) {
    SCOPED_TRACE("failing allocation " + std::to_string(nth));
    log_.clear();
    qpix_debug_fail_malloc(nth);
    ldr_image img = prepared(l.get());
    EXPECT_EQ(ldr_load(l.get(), &img), 0);
    EXPECT_EQ(img.data[0], nullptr);
    EXPECT_EQ(img.data[1], nullptr);
    EXPECT_EQ(img.data[2], nullptr);
    EXPECT_TRUE(log_.has(-2, "ldr_decode_ycbcr", "Failed to decode image data"));
    EXPECT_EQ(qpix_debug_outstanding(), outstanding_);
  }
  // The next load works again.
  ldr_image img{};
  ASSERT_EQ(ldr_load(l.get(), &img), 1);
  release_planes(img);
}

// An image larger than the frame buffer, or an odd width with colour, is
// refused before any read request or allocation.
TEST_F(YcbcrCapture, RefusedImageSizes) {
  // The 16x16 loader has a buffer of 16 * 16 * 2 = 512 bytes, and an image needs width * height *
  // 2. So 256x1 fills it exactly, while 257x1 needs 514 and 16x17 needs 544. A colour image of
  // 15x16 would fit with 480 bytes, so its refusal comes from the odd width alone. A zero width or
  // height is accepted and still yields planes.
  const struct {
    unsigned colour;
    int w, h;
    bool ok;
    const char *message;
  } cases[] = {
      {0, 16, 16, true, nullptr},
      {0, 16, 17, false, "Image of 16x17 does not fit the frame buffer of 512 bytes"},
      {0, 256, 1, true, nullptr},
      {0, 257, 1, false, "Image of 257x1 does not fit the frame buffer of 512 bytes"},
      {1, 256, 1, true, nullptr},
      {1, 258, 1, false, "Image of 258x1 does not fit the frame buffer of 512 bytes"},
      {1, 15, 16, false, "Cannot decode a colour image of odd width 15"},
      {0, 15, 16, true, nullptr},
      {0, 0, 16, true, nullptr},
      {1, 16, 0, true, nullptr},
  };
  for (unsigned colour : {0u, 1u}) {
    LoaderPtr l = create(16, 16, colour);
    ASSERT_NE(l, nullptr);
    for (const auto &c : cases) {
      if (c.colour != colour) continue;
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (colour ? " colour" : ""));
      vcam_events_clear();
      log_.clear();
      ldr_image img{};
      // The size is taken from the descriptor, not from the loader, so one loader can be asked for
      // each size. The stride stays 0 here and decoding still succeeds.
      img.width = c.w;
      img.height = c.h;
      EXPECT_EQ(ldr_decode_ycbcr(l.get(), &img), c.ok ? 1 : 0);
      if (c.ok) {
        EXPECT_NE(img.data[0], nullptr);
        EXPECT_EQ(img.data[1] != nullptr, colour != 0);
        release_planes(img);
      } else {
        EXPECT_TRUE(ioctls(CAM_IOC_ENCODE_READ).empty());
        EXPECT_EQ(img.data[0], nullptr);
        EXPECT_TRUE(log_.has(-2, "ldr_decode_ycbcr", c.message));
        EXPECT_EQ(qpix_debug_outstanding(), outstanding_);
      }
    }
  }
}

TEST_F(YcbcrCapture, NullArguments) {
  LoaderPtr l = create(16, 16, 0);
  ASSERT_NE(l, nullptr);
  ldr_image img{};
  EXPECT_EQ(ldr_decode_ycbcr(nullptr, &img), 0);
  EXPECT_EQ(ldr_decode_ycbcr(l.get(), nullptr), 0);
  // Each of the two calls logs its own message, and the event count below shows that neither
  // reached the device.
  EXPECT_EQ(log_.from("ldr_decode_ycbcr").size(), 2u);
  EXPECT_TRUE(log_.has(-2, "ldr_decode_ycbcr", "Null pointer"));
  EXPECT_EQ(vcam_event_count(), 0u);
}
