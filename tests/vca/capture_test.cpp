// VCA capture in copy and pass-through mode, release of passed buffers and
// teardown.
#include <sys/mman.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <qpix.h>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace {

using framefeed_test::driver_calls;
using framefeed_test::ioctls;
using VcaCapture = framefeed_test::VcamTest;
using Strings = std::vector<std::string>;

// Fixture frame of w x h bytes, each row distinct.
std::vector<uint8_t> fixture(int w, int h) {
  std::vector<uint8_t> bytes(static_cast<size_t>(w) * h);
  // Row y starts at y * 7 and rises by one per pixel, so row 1 reads 7, 8, 9. A row copied from
  // the wrong offset therefore shows up in a comparison. At width 1 the six rows are 0, 7, 14, 21,
  // 28 and 35, still distinct.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bytes[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(y * 7 + x);
  return bytes;
}

// Walks the loader's list of passed buffers from its head, so the result keeps the list's own
// order, newest first.
std::vector<const vmem_buffer *> nodes(const ldr_loader *l) {
  std::vector<const vmem_buffer *> out;
  for (const vmem_buffer *n = l->vmem_list; n; n = n->next) out.push_back(n);
  return out;
}

class CopyLayout : public framefeed_test::VcamTest, public ::testing::WithParamInterface<int> {};

// Rows come out at the aligned pitch, whether the width is aligned (one
// block copy) or not (one copy per row).
TEST_P(CopyLayout, RowsAtAlignedStride) {
  const int w = GetParam(), h = 6;
  // Sensor size and scene are set before the loader is created, so that it already finds a sensor
  // of w x h.
  vcam_set_sensor(0, w, h);
  const auto frame = fixture(w, h);
  vcam_set_scene_bytes(frame.data(), frame.size());
  // Asks for far more than the sensor has. The checks below expect the image at the sensor's w x
  // h, not at the requested size.
  ldr_loader *l = ldr_create("/dev/vca", "4000x4000", 0);
  ASSERT_NE(l, nullptr);
  ldr_image img{};
  ASSERT_EQ(ldr_load(l, &img), 1);
  EXPECT_EQ(img.width, w);
  EXPECT_EQ(img.height, h);
  EXPECT_EQ(img.stride, qpix_align(w));
  EXPECT_EQ(img.data[1], nullptr);
  EXPECT_EQ(img.data[2], nullptr);
  // Compares only the w picture bytes of each row. What fills the rest of the stride is left open.
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(std::memcmp(img.data[0] + static_cast<size_t>(y) * img.stride,
                          &frame[static_cast<size_t>(y) * w], w),
              0)
        << "row " << y;
  EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);
  ldr_delete(l);
}

INSTANTIATE_TEST_SUITE_P(Widths, CopyLayout, ::testing::Values(64, 100, 1));

// In copy mode the one driver buffer is mapped at creation and stays mapped. A load is then a wait
// and a copy into memory of its own, which is why neither loading nor releasing adds, maps or
// removes a buffer.
TEST_F(VcaCapture, CopyModeLoadAndReleaseSequence) {
  ldr_loader *l = ldr_create("/dev/vca", "320x240", 0);
  ASSERT_NE(l, nullptr);
  auto *header = static_cast<vca_frame_header *>(l->request_map);
  // Drops the calls made by the creation, so that the lists below hold only those of the two
  // loads.
  vcam_events_clear();
  ldr_image a{}, b{};
  ASSERT_EQ(ldr_load(l, &a), 1);
  ASSERT_EQ(ldr_load(l, &b), 1);
  EXPECT_EQ(driver_calls(), (Strings{"wait", "wait"}));
  EXPECT_NE(a.data[0], b.data[0]);  // independent copies
  EXPECT_EQ(l->request_map, header);
  // Two images are out, counted from the number of allocations the fixture noted before the test.
  EXPECT_EQ(qpix_debug_outstanding(), outstanding_ + 2);
  vcam_events_clear();
  EXPECT_EQ(ldr_image_release(l, a.data[0]), 1);
  EXPECT_EQ(ldr_image_release(l, b.data[0]), 1);
  EXPECT_TRUE(driver_calls().empty());
  ldr_delete(l);
}

TEST_F(VcaCapture, PassThroughSequenceAndPackedStride) {
  vcam_set_sensor(0, 100, 6);
  const auto frame = fixture(100, 6);
  vcam_set_scene_bytes(frame.data(), frame.size());
  // The trailing @ selects pass-through: each load adds a driver buffer of its own, maps it and
  // hands the caller a pointer into that mapping.
  ldr_loader *l = ldr_create("/dev/vca", "100x6@", 0);
  ASSERT_NE(l, nullptr);
  vcam_events_clear();
  ldr_image img{};
  ASSERT_EQ(ldr_load(l, &img), 1);
  // 728 is 128 bytes of frame header plus 100 * 6 pixels. The image data begins right after the
  // header, at mapping + 128.
  EXPECT_EQ(driver_calls(), (Strings{"VCA_ADD", "mmap 728", "wait"}));
  EXPECT_EQ(l->request_map, nullptr);
  ASSERT_EQ(l->vmem_count, 1);
  const vmem_buffer *n = l->vmem_list;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(img.data[0], static_cast<uint8_t *>(n->mapping) + 128);
  // The node's size counts the pixels alone. The mapped length is this plus the 128 header bytes.
  EXPECT_EQ(n->size, 600u);
  EXPECT_EQ(n->handle, static_cast<uint32_t>(ioctls(CAM_IOC_VCA_ADD)[0].result));
  EXPECT_EQ(static_cast<vca_frame_header *>(n->mapping)->source_id, 0u);
  // The rows lie packed in the driver buffer.
  EXPECT_EQ(img.stride, 100);
  EXPECT_EQ(std::memcmp(img.data[0], frame.data(), frame.size()), 0);

  // Copied now because the release takes the node off the list, after which n must not be read.
  const uint32_t handle = n->handle;
  vcam_events_clear();
  EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);
  // The range is unmapped first and only then is the buffer handed back to the driver.
  EXPECT_EQ(driver_calls(), (Strings{"munmap 728", "VCA_REMOVE"}));
  EXPECT_EQ(ioctls(CAM_IOC_VCA_REMOVE)[0].arg, handle);
  EXPECT_EQ(l->vmem_count, 0);
  EXPECT_EQ(l->vmem_list, nullptr);
  vcam_events_clear();
  ldr_delete(l);
  EXPECT_EQ(driver_calls(), (Strings{"close"}));
}

TEST_F(VcaCapture, PassedFramesReleaseInAnyOrder) {
  // Each entry lists load indices in order of release. As the list is newest first, 2 is its head
  // and 0 its tail: 0 1 2 unlinks the tail each time, 2 1 0 the head, and the other two start in
  // the middle and go on with the tail or the head.
  const int orders[][3] = {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}, {1, 2, 0}};
  for (const auto &order : orders) {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
    ldr_loader *l = ldr_create("/dev/vca", "80x60@", 0);
    ASSERT_NE(l, nullptr);
    ldr_image img[3] = {};
    for (auto &i : img) ASSERT_EQ(ldr_load(l, &i), 1);
    EXPECT_EQ(l->vmem_count, 3);
    // Newest first.
    auto list = nodes(l);
    ASSERT_EQ(list.size(), 3u);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(static_cast<uint8_t *>(list[k]->mapping) + 128, img[2 - k].data[0]);

    // The model of what the list should hold. For the order 1 0 2 it goes from 2 1 0 to 2 0, then
    // to 2, then to empty, and the real list must match it after each release.
    std::vector<uint8_t *> left = {img[2].data[0], img[1].data[0], img[0].data[0]};
    for (int k : order) {
      uint8_t *p = img[k].data[0];
      EXPECT_EQ(ldr_image_release(l, p), 1);
      left.erase(std::find(left.begin(), left.end(), p));
      std::vector<uint8_t *> now;
      for (const vmem_buffer *n : nodes(l)) now.push_back(static_cast<uint8_t *>(n->mapping) + 128);
      EXPECT_EQ(now, left);
      EXPECT_EQ(l->vmem_count, static_cast<int32_t>(left.size()));
    }
    ldr_delete(l);
  }
}

TEST_F(VcaCapture, ReleaseOfUnknownOrNullPointerChangesNothing) {
  ldr_loader *l = ldr_create("/dev/vca", "80x60@", 0);
  ASSERT_NE(l, nullptr);
  uint8_t other = 0;
  EXPECT_EQ(ldr_image_release(l, &other), 0);  // count 0: nothing out
  ldr_image img{};
  ASSERT_EQ(ldr_load(l, &img), 1);
  vcam_events_clear();
  EXPECT_EQ(ldr_image_release(l, nullptr), 0);
  EXPECT_EQ(ldr_image_release(l, &other), 0);
  // One byte past a valid pointer is refused too: a release needs the exact address that the load
  // gave out, not one somewhere inside the buffer.
  EXPECT_EQ(ldr_image_release(l, img.data[0] + 1), 0);
  EXPECT_TRUE(driver_calls().empty());
  EXPECT_EQ(l->vmem_count, 1);
  EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);
  // The first release took the node off the list, so the same pointer is now as unknown as any
  // other.
  EXPECT_EQ(ldr_image_release(l, img.data[0]), 0);  // a second release
  ldr_delete(l);
}

// A refused removal is a failure; the retry asks the driver again but never
// unmaps the range a second time.
TEST_F(VcaCapture, RefusedRemovalIsReportedAndRetried) {
  ldr_loader *l = ldr_create("/dev/vca", "80x60@", 0);
  ASSERT_NE(l, nullptr);
  ldr_image img{};
  ASSERT_EQ(ldr_load(l, &img), 1);
  vcam_events_clear();
  // Makes just the next removal fail with EIO. The retry further down reaches the driver normally.
  vcam_fail_ioctl(CAM_IOC_VCA_REMOVE, 1, EIO);
  EXPECT_EQ(ldr_image_release(l, img.data[0]), 0);
  EXPECT_TRUE(log_.has(-2, "remove_vmem_buffer",
                       std::string("ioctl CAM_IOC_VCA_REMOVE failed ") + strerror(EIO) +
                           ", ret = -1 fd = " + std::to_string(l->fd)));
  // The back end's messages name its one source file.
  for (const auto &m : log_.from("remove_vmem_buffer")) EXPECT_EQ(m.file, "ldr_vca.cpp");
  // The node stays listed after the refusal, which is what lets the caller retry with the same
  // pointer.
  EXPECT_EQ(l->vmem_count, 1);
  EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);
  // One unmap but two removals, over both attempts. 4928 is 80 * 60 pixels plus the 128 byte
  // header.
  EXPECT_EQ(driver_calls(), (Strings{"munmap 4928", "VCA_REMOVE", "VCA_REMOVE"}));
  EXPECT_EQ(l->vmem_count, 0);
  ldr_delete(l);
}

TEST_F(VcaCapture, ReleaseWithoutOpenDeviceGivesNothingBack) {
  ldr_loader *l = ldr_create("/dev/vca", "80x60@", 0);
  ASSERT_NE(l, nullptr);
  ldr_image img{};
  ASSERT_EQ(ldr_load(l, &img), 1);
  const int fd = l->fd;
  // Hides the open device from the loader. The real descriptor is put back below, since the final
  // release and the deletion need it.
  l->fd = -1;
  EXPECT_EQ(ldr_image_release(l, img.data[0]), 0);
  EXPECT_EQ(l->vmem_count, 1);
  l->fd = fd;
  EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);
  ldr_delete(l);
}

// Frames still out at the deletion: reported, their mappings stay with the
// caller, the driver releases the buffers on close.
TEST_F(VcaCapture, DeleteWithFramesOut) {
  ldr_loader *l = ldr_create("/dev/vca", "80x60@", 0);
  ASSERT_NE(l, nullptr);
  ldr_image a{}, b{};
  ASSERT_EQ(ldr_load(l, &a), 1);
  ASSERT_EQ(ldr_load(l, &b), 1);
  vcam_events_clear();
  ldr_delete(l);
  EXPECT_TRUE(log_.has(-2, "ldr_terminate_request_vca",
                       "Release all images before deleting the loader, 2 left"));
  for (const auto &m : log_.from("ldr_terminate_request_vca")) EXPECT_EQ(m.file, "ldr_vca.cpp");
  // Only the close appears: the deletion neither unmaps nor removes the two buffers, so pointers
  // the caller still holds stay valid.
  EXPECT_EQ(driver_calls(), (Strings{"close"}));
  vcam_counts c{};
  vcam_get_counts(&c);
  EXPECT_EQ(c.mappings, 2);
  a.data[0][0] = 1;  // still readable and writable
  // The mapping starts 128 bytes before the pixels, so the caller has to step back over the header
  // and unmap the full 4928 bytes.
  EXPECT_EQ(munmap(a.data[0] - 128, 80 * 60 + 128), 0);
  EXPECT_EQ(munmap(b.data[0] - 128, 80 * 60 + 128), 0);
  // Tells the fixture that two buffers went back through the close and not through a VCA_REMOVE.
  released_by_close_ = 2;
}

// A pass-through record whose set-up ended before its lock was initialised
// (as a failed lookup-table step leaves it) tears down safely.
TEST_F(VcaCapture, PassThroughTeardownWithoutLock) {
  // Built by hand and zeroed, so there is no request mapping and no listed buffer. It did not come
  // from ldr_create and is therefore freed directly, not with ldr_delete.
  auto *l = static_cast<ldr_loader *>(std::calloc(1, sizeof(ldr_loader)));
  l->fd = -1;
  l->pass_vmem = 1;
  // Fills the lock with junk, because zeroed memory could pass for an initialised lock and hide a
  // teardown that touches it.
  std::memset(&l->vmem_lock, 0xa5, sizeof l->vmem_lock);  // never initialised
  EXPECT_EQ(ldr_terminate_request_vca(l), 1);
  EXPECT_TRUE(log_.messages().empty());
  std::free(l);
}

TEST_F(VcaCapture, CopyTeardownWithRefusedRemoval) {
  ldr_loader *l = ldr_create("/dev/vca", "320x240", 0);
  ASSERT_NE(l, nullptr);
  vcam_events_clear();
  vcam_fail_ioctl(CAM_IOC_VCA_REMOVE, 1, EIO);
  EXPECT_EQ(ldr_terminate_request_vca(l), 0);
  EXPECT_TRUE(
      log_.has(-2, "ldr_terminate_request_vca",
               std::string("ioctl CAM_IOC_VCA_REMOVE failed ") + strerror(EIO) + ", ret = -1"));
  // The mapping is forgotten although the removal failed. A later teardown thus cannot unmap the
  // range twice.
  EXPECT_EQ(l->request_map, nullptr);
  // A second teardown has nothing to give back.
  EXPECT_EQ(ldr_terminate_request_vca(l), 1);
  // The events were not cleared in between, so this list covers both teardowns and shows that the
  // second made no driver call. 76928 is 320 * 240 + 128.
  EXPECT_EQ(driver_calls(), (Strings{"munmap 76928", "VCA_REMOVE"}));
  ldr_delete(l);
  EXPECT_EQ(driver_calls(), (Strings{"munmap 76928", "VCA_REMOVE", "close"}));
  // The refused buffer was not asked for again, so it went back with the close.
  released_by_close_ = 1;
}

TEST_F(VcaCapture, InterruptedWaitResumes) {
  // Both modes have their own wait, in decode_vca_qpix for copies and decode_vca_vmem for
  // pass-through, so each is interrupted once.
  for (const char *res : {"320x240", "320x240@"}) {
    SCOPED_TRACE(res);
    ldr_loader *l = ldr_create("/dev/vca", res, 0);
    ASSERT_NE(l, nullptr);
    vcam_events_clear();
    vcam_fail_select(1, EINTR);
    ldr_image img{};
    ASSERT_EQ(ldr_load(l, &img), 1);
    const Strings calls = driver_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "wait EINTR"), 1);
    // Looks at the last call only, since pass-through makes its add and mmap calls before the
    // waits.
    EXPECT_EQ(calls.back(), "wait");
    EXPECT_TRUE(log_.from("decode_vca_qpix").empty());
    EXPECT_TRUE(log_.from("decode_vca_vmem").empty());
    EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);
    ldr_delete(l);
  }
}

TEST_F(VcaCapture, CopyModeCaptureFailures) {
  ldr_loader *l = ldr_create("/dev/vca", "320x240", 0);
  ASSERT_NE(l, nullptr);
  ldr_image img{};
  vcam_fail_select(1, EIO);
  EXPECT_EQ(ldr_load(l, &img), 0);
  EXPECT_TRUE(log_.has(-2, "decode_vca_qpix", std::string("Found error ") + strerror(EIO)));
  EXPECT_EQ(img.data[0], nullptr);

  // Clears the message of the failed wait, so that the count below covers the failed allocation
  // alone.
  log_.clear();
  qpix_debug_fail_malloc(1);
  EXPECT_EQ(ldr_load(l, &img), 0);
  EXPECT_EQ(img.data[0], nullptr);
  ASSERT_EQ(log_.from("decode_vca_qpix").size(), 1u);
  EXPECT_EQ(log_.from("decode_vca_qpix")[0].level, -2);

  // The loader keeps working.
  ASSERT_EQ(ldr_load(l, &img), 1);
  EXPECT_EQ(ldr_image_release(l, img.data[0]), 1);
  ldr_delete(l);
}

// Every failed pass-through capture gives its buffer back.
TEST_F(VcaCapture, PassThroughCaptureFailures) {
  ldr_loader *l = ldr_create("/dev/vca", "80x60@", 0);
  ASSERT_NE(l, nullptr);
  ldr_image img{};
  const std::string mmap_failed = "mmap failed. ";

  vcam_events_clear();
  vcam_fail_ioctl(CAM_IOC_VCA_ADD, 1, ENOMEM);
  EXPECT_EQ(ldr_load(l, &img), 0);
  // The load goes on to mmap after the refused add and reports the failure there, so either error
  // number may be the one in the message.
  EXPECT_TRUE(log_.has(-2, "decode_vca_vmem", mmap_failed + strerror(EINVAL)) ||
              log_.has(-2, "decode_vca_vmem", mmap_failed + strerror(ENOMEM)));
  // No removal follows, as the add yielded no buffer to give back.
  EXPECT_EQ(driver_calls(), (Strings{"VCA_ADD", "mmap 4928"}));

  vcam_events_clear();
  vcam_fail_mmap(1, ENOMEM);
  EXPECT_EQ(ldr_load(l, &img), 0);
  EXPECT_TRUE(log_.has(-2, "decode_vca_vmem", mmap_failed + strerror(ENOMEM)));
  // Here the add succeeded and only the mapping failed: the buffer is removed, but there is
  // nothing to unmap.
  EXPECT_EQ(driver_calls(), (Strings{"VCA_ADD", "mmap 4928", "VCA_REMOVE"}));

  vcam_events_clear();
  vcam_fail_select(1, EIO);
  EXPECT_EQ(ldr_load(l, &img), 0);
  EXPECT_TRUE(log_.has(-2, "decode_vca_vmem", std::string("Found error ") + strerror(EIO)));
  // A failure after both steps undoes them in reverse, the mapping first and then the buffer.
  EXPECT_EQ(driver_calls(),
            (Strings{"VCA_ADD", "mmap 4928", "wait EIO", "munmap 4928", "VCA_REMOVE"}));

  EXPECT_EQ(img.data[0], nullptr);
  EXPECT_EQ(l->vmem_count, 0);
  EXPECT_EQ(l->vmem_list, nullptr);
  ldr_delete(l);
}

TEST_F(VcaCapture, ColourIsRefused) {
  // Pass-through: silently, before any driver call.
  ldr_loader *l = ldr_create("/dev/vca", "80x60@", 1);
  ASSERT_NE(l, nullptr);
  log_.clear();
  vcam_events_clear();
  ldr_image img{};
  EXPECT_EQ(ldr_load(l, &img), 0);
  EXPECT_TRUE(driver_calls().empty());
  EXPECT_TRUE(log_.messages().empty());
  ldr_delete(l);

  // Copy mode: after the wait, pointing into the driver buffer.
  l = ldr_create("/dev/vca", "80x60", 1);
  ASSERT_NE(l, nullptr);
  vcam_events_clear();
  EXPECT_EQ(ldr_load(l, &img), 0);
  EXPECT_EQ(driver_calls(), (Strings{"wait"}));
  EXPECT_TRUE(log_.has(-2, "decode_vca_qpix", "Color is not implemented for VCA yet"));
  // The pointer is set even though the load failed. It belongs to the loader's own mapping, so
  // callers must go by the return value and not by data[0].
  EXPECT_EQ(img.data[0], static_cast<uint8_t *>(l->request_map) + 128);
  ldr_delete(l);
}

TEST_F(VcaCapture, DirectDecodeChecksItsArguments) {
  ldr_loader *l = ldr_create("/dev/vca", "80x60", 0);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(ldr_decode_vca(nullptr, nullptr), 0);
  EXPECT_EQ(ldr_decode_vca(l, nullptr), 0);
  EXPECT_EQ(log_.from("ldr_decode_vca").size(), 2u);
  EXPECT_TRUE(log_.has(-2, "ldr_decode_vca", "Null pointer"));

  struct Size {
    int32_t w, h;
  };
  // The loader was created for 80x60. One pixel too many in either direction is refused, and so is
  // a negative size, each with a single message and before any wait.
  for (const Size s : {Size{81, 60}, Size{80, 61}, Size{-1, 60}, Size{80, -1}}) {
    log_.clear();
    vcam_events_clear();
    ldr_image img{};
    img.width = s.w;
    img.height = s.h;
    EXPECT_EQ(ldr_decode_vca(l, &img), 0) << s.w << "x" << s.h;
    EXPECT_EQ(img.data[0], nullptr);
    EXPECT_TRUE(driver_calls().empty());
    ASSERT_EQ(log_.from("ldr_decode_vca").size(), 1u);
    EXPECT_EQ(log_.from("ldr_decode_vca")[0].level, -2);
  }
  ldr_delete(l);
}

}  // namespace
