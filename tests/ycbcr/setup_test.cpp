// Set-up of YCbCr loaders: resolution negotiation by doubling, the records
// handed to the driver, the frame-buffer length, and every failure ending
// with nothing held.
#include "ycbcr_test_support.h"

using namespace ycbcr_test;

namespace {

// A size the device accepts and the size it then reports as delivered. The two may differ: 640x480
// can be accepted and deliver 320x240, and the delivered one is programmed.
struct Size {
  int w, h, deliver_w, deliver_h;
};

// One text given to the loader and what must follow. asked lists each text the driver sees, in
// order, and scale is the number of doublings: 160x120 settling at 640x480 takes three texts and
// gives 2.
struct NegotiationCase {
  const char *name;
  const char *text;
  std::vector<Size> accepted;
  std::vector<std::string> asked;
  int scale;          // -1: refused
  int width, height;  // programmed size when settled
};

// A refused text is retried with both numbers doubled while its width is above 0 and below 640, so
// 639 is still doubled to 1278 and 640 is not. In the wrapping case 1500000000 doubles to
// 3000000000, which less 2^32 is -1294967296; doubling that gives -2589934592, which plus 2^32 is
// 1705032704. The width goes 300, 600, 1200 and ends the retries.
const std::vector<NegotiationCase> kNegotiation = {
    {"accepted at once, delivered size from the device",
     "640x480",
     {{640, 480, 320, 240}},
     {"640x480"},
     0,
     320,
     240},
    {"accepted after two doublings",
     "160x120",
     {{640, 480, 640, 480}},
     {"160x120", "320x240", "640x480"},
     2,
     640,
     480},
    {"accepted after three doublings",
     "100x75",
     {{800, 600, 800, 600}},
     {"100x75", "200x150", "400x300", "800x600"},
     3,
     800,
     600},
    {"every doubling refused, 640 wide not retried",
     "160x120",
     {},
     {"160x120", "320x240", "640x480"},
     -1,
     0,
     0},
    {"last text may be up to 1278 wide", "639x1", {}, {"639x1", "1278x2"}, -1, 0, 0},
    {"wide enough: no doubling", "1280x720", {}, {"1280x720"}, -1, 0, 0},
    {"unparsable text", "abc", {{640, 480, 640, 480}}, {"abc"}, -1, 0, 0},
    {"width 0", "0x10", {{640, 480, 640, 480}}, {"0x10"}, -1, 0, 0},
    {"negative width", "-5x10", {{640, 480, 640, 480}}, {"-5x10"}, -1, 0, 0},
    {"retried texts hold only the doubled numbers",
     "160x120!@ more",
     {{320, 240, 320, 240}},
     {"160x120!@ more", "320x240"},
     1,
     320,
     240},
    {"doubled height beyond 32 bits wraps",
     "300x1500000000",
     {},
     {"300x1500000000", "600x-1294967296", "1200x1705032704"},
     -1,
     0,
     0},
};

class YcbcrSetup : public YcbcrDevice {};

}  // namespace

TEST_F(YcbcrSetup, ResolutionNegotiation) {
  for (const NegotiationCase &c : kNegotiation) {
    SCOPED_TRACE(c.name);
    // Accepted sizes stay with the virtual device between cases, so a 640x480 left from one case
    // would settle a later one that expects a refusal.
    vcam_ycbcr_clear_accepted();
    for (const Size &s : c.accepted) vcam_ycbcr_accept(s.w, s.h, s.deliver_w, s.deliver_h);
    vcam_events_clear();
    log_.clear();

    // The set-up is called directly on a bare record, because ldr_create returns null on failure
    // and would leave no scale or descriptor to look at.
    LoaderPtr l = fresh_record();
    const int ok = ldr_init_ycbcr_device(l.get(), "/dev/ycbcr0", c.text, 0);
    // A refusal then looks up the usual sizes (and the native one).
    std::vector<std::string> asked = asked_texts();
    // Only a longer list is cut. A refusal that asked too few texts keeps its short list and fails
    // the comparison.
    if (c.scale < 0 && asked.size() > c.asked.size()) asked.resize(c.asked.size());
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(l->scale, c.scale);
    if (c.scale >= 0) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(l->params.width, c.width);
      EXPECT_EQ(l->params.height, c.height);
      EXPECT_TRUE(log_.messages().empty());
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_GE(l->fd, 0) << "the device stays open for the deletion to close";
      // A refused resolution must end the set-up before anything is programmed.
      EXPECT_TRUE(ioctls(CAM_IOC_SET_PARAMS).empty());
      // Two messages: the error at level -2 and the notice about usable sizes at level -1.
      ASSERT_EQ(log_.messages().size(), 2u);
      EXPECT_TRUE(log_.has(
          -2, "ldr_init_ycbcr_device",
          std::string("Invalid resolution ") + c.text + " - native resolution is 1920x1080"));
      // Every accepted size of these cases is a usual one.
      std::string sizes;
      for (const Size &s : c.accepted)
        sizes += (sizes.empty() ? "" : ", ") + std::to_string(s.w) + "x" + std::to_string(s.h);
      EXPECT_TRUE(log_.has(-1, "ldr_init_ycbcr_device",
                           sizes.empty() ? "The device accepts none of the usual sizes"
                                         : "Sizes the device accepts: " + sizes +
                                               " (of the usual ones; a size below 640 wide that "
                                               "doubles into one of them works too)"))
          << log_.messages().back().text;
    }
    // Deleting the loader closes the device, so it has to come before the check that nothing is
    // held.
    l.reset();
    ExpectNothingHeld(c.name);
  }
}

// A refusal names the sizes that work, the native one last when it is not a
// usual one; the lookup is skipped when its notice would not be shown.
TEST_F(YcbcrSetup, RefusalNamesTheSizesThatWork) {
  // The sizes are registered with 1280x720 before 320x240, yet the notice names 320x240 first: its
  // order does not follow the order of acceptance.
  vcam_ycbcr_set_native(2048, 1536);
  vcam_ycbcr_clear_accepted();
  for (const Size &s :
       {Size{1280, 720, 1280, 720}, Size{320, 240, 320, 240}, Size{2048, 1536, 2048, 1536}})
    vcam_ycbcr_accept(s.w, s.h, s.deliver_w, s.deliver_h);
  EXPECT_EQ(ldr_create("/dev/ycbcr0", "1000x700", 0), nullptr);
  EXPECT_TRUE(log_.has(-1, "ldr_init_ycbcr_device",
                       "Sizes the device accepts: 320x240, 1280x720, 2048x1536 (of the usual ones; "
                       "a size below 640 wide that doubles into one of them works too)"));

  // logger_level is shared by the whole process, so it is put back straight after the call. At -2
  // the notice of level -1 is hidden, and the driver must then see the one requested text and no
  // lookups; 1000 is too wide to be doubled.
  const int shown = logger_level;
  logger_level = -2;  // errors only
  vcam_events_clear();
  EXPECT_EQ(ldr_create("/dev/ycbcr0", "1000x700", 0), nullptr);
  logger_level = shown;
  EXPECT_EQ(asked_texts(), std::vector<std::string>{"1000x700"});
}

// The records the driver sees, byte for byte, for a size that is not a
// multiple of 16, and the control block as set up.
TEST_F(YcbcrSetup, RecordsAndControlBlock) {
  accept_only(100, 50);
  LoaderPtr l = fresh_record();
  ASSERT_EQ(ldr_init_ycbcr_device(l.get(), "/dev/ycbcr0", "100x50", 3), 1);
  // Both sides are rounded up to a multiple of 16, 100 to 112 and 50 to 64, at two bytes a pixel:
  // 14336 bytes.
  const uint32_t length = 112 * 64 * 2;

  // The expected record starts as zeros and gets only the fields the set-up fills, so a stray byte
  // anywhere in it shows. Its first byte is the 3 passed as the last argument of the set-up.
  std::vector<uint8_t> params(CAM_IMAGE_PARAMS_SIZE, 0);
  params[0] = 3;
  put32(params, 16, 100);
  put32(params, 20, 50);
  put32(params, 440, 1);
  const auto set = ioctls(CAM_IOC_SET_PARAMS);
  ASSERT_EQ(set.size(), 1u);
  ASSERT_EQ(set[0].record_size, CAM_IMAGE_PARAMS_SIZE);
  // The record the driver received and the copy kept in the loader must be the same.
  EXPECT_EQ(bytes_at(set[0].record, CAM_IMAGE_PARAMS_SIZE), params);
  EXPECT_EQ(bytes_at(&l->params, CAM_IMAGE_PARAMS_SIZE), params);

  std::vector<uint8_t> stream(CAM_VIDSTREAM_REQUEST_SIZE, 0);
  put32(stream, 0, 2);
  stream[4] = 1;
  put32(stream, 20, 100);
  put32(stream, 24, 50);
  const auto create = ioctls(CAM_IOC_VIDSTREAM_CREATE);
  ASSERT_EQ(create.size(), 1u);
  ASSERT_EQ(create[0].record_size, CAM_VIDSTREAM_REQUEST_SIZE);
  EXPECT_EQ(bytes_at(create[0].record, CAM_VIDSTREAM_REQUEST_SIZE), stream);
  ASSERT_NE(l->stream_request, nullptr);
  EXPECT_EQ(bytes_at(l->stream_request, CAM_VIDSTREAM_REQUEST_SIZE), stream);

  const auto alloc = ioctls(CAM_IOC_ALLOC_VMEM_BUFFER);
  ASSERT_EQ(alloc.size(), 1u);
  EXPECT_EQ(alloc[0].arg, length);
  // The driver's result is kept as the handle. It later serves as the mapping offset and names the
  // buffer when it is freed, so a wrong value would break both.
  EXPECT_EQ(static_cast<uint32_t>(alloc[0].result), l->vmem_handle);
  const auto add = ioctls(CAM_IOC_ENCODE_ADD);
  ASSERT_EQ(add.size(), 1u);
  EXPECT_EQ(add[0].arg, 2u);
  EXPECT_EQ(static_cast<uint32_t>(add[0].result), l->request_handle);

  // The control block is mapped first and the frame buffer second, each at the offset given by its
  // handle. The failure cases below depend on this order when they make the first or second
  // mapping fail.
  std::vector<vcam_event> maps;
  for (const vcam_event &e : events())
    if (e.kind == VCAM_EV_MMAP) maps.push_back(e);
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].length, 596u);
  EXPECT_EQ(maps[0].offset, static_cast<int64_t>(l->request_handle));
  EXPECT_EQ(maps[0].addr, reinterpret_cast<uintptr_t>(l->request_map));
  EXPECT_EQ(maps[1].length, length);
  EXPECT_EQ(maps[1].offset, static_cast<int64_t>(l->vmem_handle));
  EXPECT_EQ(maps[1].addr, reinterpret_cast<uintptr_t>(l->frame_map));

  // The block must hold the handle and the length of the frame buffer just allocated, with zeros
  // outside the five fields written here.
  std::vector<uint8_t> block(CAM_ENCODE_REQUEST_SIZE, 0);
  put32(block, 0, 2);
  put32(block, 20, 0xffffffffu);
  put32(block, 540, 30);
  put32(block, 548, l->vmem_handle);
  put32(block, 552, length);
  EXPECT_EQ(bytes_at(l->request_map, CAM_ENCODE_REQUEST_SIZE), block);
}

// Each side is rounded up on its own: 321x241 becomes 336x256, 17x33 becomes 32x48, and 1x1 still
// takes a full 16x16. Sizes already on the grid, such as 640x480, do not grow.
TEST_F(YcbcrSetup, FrameBufferCoversTheSixteenGrid) {
  const struct {
    int w, h;
    uint32_t length;
  } cases[] = {
      {640, 480, 640 * 480 * 2}, {100, 50, 112 * 64 * 2}, {321, 241, 336 * 256 * 2},
      {16, 16, 16 * 16 * 2},     {1, 1, 16 * 16 * 2},     {17, 33, 32 * 48 * 2},
  };
  for (const auto &c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    SCOPED_TRACE(size);
    accept_only(c.w, c.h);
    // Cleared in each pass, so that the single allocation expected below is this size's own.
    vcam_events_clear();
    LoaderPtr l = fresh_record();
    ASSERT_EQ(ldr_init_ycbcr_device(l.get(), "/dev/ycbcr0", size.c_str(), 0), 1);
    const auto alloc = ioctls(CAM_IOC_ALLOC_VMEM_BUFFER);
    ASSERT_EQ(alloc.size(), 1u);
    EXPECT_EQ(alloc[0].arg, c.length);
    EXPECT_EQ(static_cast<cam_encode_request *>(l->request_map)->buffer_length,
              static_cast<int32_t>(c.length));
    // Mapping the frame buffer is the last driver call of a set-up that succeeds.
    EXPECT_EQ(driver_calls().back(), "mmap " + std::to_string(c.length));
  }
}

TEST_F(YcbcrSetup, OpenFailure) {
  LoaderPtr l = fresh_record();
  EXPECT_EQ(ldr_init_ycbcr_device(l.get(), "/nonexistent/ycbcr0", "640x480", 0), 0);
  EXPECT_LT(l->fd, 0);
  EXPECT_TRUE(log_.has(-2, "ldr_init_ycbcr_device",
                       "Failed to open device /nonexistent/ycbcr0: " + err_text(ENOENT)));
  // With the log cleared, the count of 0 shows that terminating a loader which obtained nothing
  // succeeds without touching the driver.
  vcam_events_clear();
  EXPECT_EQ(ldr_terminate_request_ycbcr(l.get()), 1);
  EXPECT_EQ(vcam_event_count(), 0u);
}

// Colour planes need whole 4:2:2 pairs; an odd accepted width is refused
// at set-up with colour, and taken without it.
TEST_F(YcbcrSetup, OddWidthRefusedForColour) {
  accept_only(321, 240);
  LoaderPtr l = fresh_record();
  EXPECT_EQ(ldr_init_ycbcr_device(l.get(), "/dev/ycbcr0", "321x240", 1), 0);
  EXPECT_TRUE(
      log_.has(-2, "ldr_init_ycbcr_device",
               "Resolution 321x240 gives the odd width 321, which colour images cannot have"));
  // The width is checked after the resolution settles but before the parameters are sent.
  EXPECT_TRUE(ioctls(CAM_IOC_SET_PARAMS).empty());
  l.reset();

  l = fresh_record();
  EXPECT_EQ(ldr_init_ycbcr_device(l.get(), "/dev/ycbcr0", "321x240", 0), 1);
}

namespace {

// inject is a plain function pointer, so the lambdas in the table cannot capture. A positive
// message_errno means the log text must be the message plus that error's text; with 0 or -1 only
// the start of the text is compared.
struct FailureCase {
  const char *name;
  void (*inject)();
  const char *message;  // of the back end, or null for none
  int message_errno;
  // Driver calls after the stream was created, i.e. what is given back.
  std::vector<std::string> tail;
};

}  // namespace

// Each set-up failure through ldr_create: null, only the expected messages,
// and everything obtained given back before the device is closed.
TEST_F(YcbcrSetup, FailuresLeaveNothingBehind) {
  // What was obtained is given back in reverse order, unlike the teardown of a working loader,
  // which destroys the stream first. 614400 is 640 * 480 * 2. A failed ALLOC_VMEM_BUFFER does not
  // stop the set-up at once: the encode request is still added and its block mapped, and the
  // failure surfaces at the second mapping, with no FREE_VMEM_BUFFER afterwards.
  const std::vector<FailureCase> cases = {
      {"unsettled resolution",
       [] { vcam_ycbcr_clear_accepted(); },
       "Invalid resolution 640x480 - native resolution is 1920x1080",
       0,
       {}},
      {"SET_PARAMS fails",
       [] { vcam_fail_ioctl(CAM_IOC_SET_PARAMS, 1, EIO); },
       "Failed to set image parameters: ",
       EIO,
       {"SET_PARAMS"}},
      {"VIDSTREAM_CREATE fails",
       [] { vcam_fail_ioctl(CAM_IOC_VIDSTREAM_CREATE, 1, EIO); },
       nullptr,
       0,
       {"SET_PARAMS", "VIDSTREAM_CREATE"}},
      {"control block mapping fails",
       [] { vcam_fail_mmap(1, ENOMEM); },
       "Failed to map the encode control block: ",
       ENOMEM,
       {"SET_PARAMS", "VIDSTREAM_CREATE", "ALLOC_VMEM_BUFFER 614400", "ENCODE_ADD 2", "mmap 596",
        "ENCODE_REMOVE *", "FREE_VMEM_BUFFER *", "VIDSTREAM_DESTROY"}},
      {"frame buffer mapping fails",
       [] { vcam_fail_mmap(2, ENOMEM); },
       "Failed to map the frame buffer: ",
       ENOMEM,
       {"SET_PARAMS", "VIDSTREAM_CREATE", "ALLOC_VMEM_BUFFER 614400", "ENCODE_ADD 2", "mmap 596",
        "mmap 614400", "munmap 596", "ENCODE_REMOVE *", "FREE_VMEM_BUFFER *", "VIDSTREAM_DESTROY"}},
      // A failed request shows as a failed mapping at its result; what was
      // never obtained is not given back.
      {"ALLOC_VMEM_BUFFER fails",
       [] { vcam_fail_ioctl(CAM_IOC_ALLOC_VMEM_BUFFER, 1, ENOMEM); },
       "Failed to map the frame buffer: ",
       -1,
       {"SET_PARAMS", "VIDSTREAM_CREATE", "ALLOC_VMEM_BUFFER 614400", "ENCODE_ADD 2", "mmap 596",
        "mmap 614400", "munmap 596", "ENCODE_REMOVE *", "VIDSTREAM_DESTROY"}},
      {"ENCODE_ADD fails",
       [] { vcam_fail_ioctl(CAM_IOC_ENCODE_ADD, 1, ENOMEM); },
       "Failed to map the encode control block: ",
       -1,
       {"SET_PARAMS", "VIDSTREAM_CREATE", "ALLOC_VMEM_BUFFER 614400", "ENCODE_ADD 2", "mmap 596",
        "FREE_VMEM_BUFFER *", "VIDSTREAM_DESTROY"}},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    accept_only(640, 480);
    // Injected after accept_only, since the first case works by clearing the size just accepted.
    c.inject();
    vcam_events_clear();
    log_.clear();

    EXPECT_EQ(ldr_create("/dev/ycbcr0", "640x480", 0), nullptr);

    // Read after ldr_create has returned, so the list covers both the set-up and the giving back.
    std::vector<std::string> calls = driver_calls();
    // The handles given back are whatever the driver handed out.
    for (std::string &s : calls)
      if (s.rfind("ENCODE_REMOVE ", 0) == 0 || s.rfind("FREE_VMEM_BUFFER ", 0) == 0)
        s = s.substr(0, s.find(' ')) + " *";
    EXPECT_EQ(calls, c.tail);

    // Errors only: a refused resolution adds a notice of the sizes that work.
    auto mine = log_.from("ldr_init_ycbcr_device");
    std::erase_if(mine, [](const auto &m) { return m.level != -2; });
    if (c.message) {
      ASSERT_EQ(mine.size(), 1u);
      EXPECT_EQ(mine[0].level, -2);
      if (c.message_errno > 0)
        EXPECT_EQ(mine[0].text, c.message + err_text(c.message_errno));
      else
        EXPECT_EQ(mine[0].text.rfind(c.message, 0), 0u) << mine[0].text;
    } else {
      EXPECT_TRUE(mine.empty());
    }
    // ldr_create adds this message of its own in every case, also where the set-up itself logs
    // nothing, as when VIDSTREAM_CREATE fails.
    EXPECT_TRUE(log_.has(-2, "ldr_create", "Failed to init device /dev/ycbcr0"));
    ExpectNothingHeld(c.name);
  }
}
