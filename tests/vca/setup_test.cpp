// VCA set-up: source names, request configuration and the scale step.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace {

using framefeed_test::driver_calls;
using framefeed_test::ioctls;
using framefeed_test::record_word;
using VcaSetup = framefeed_test::VcamTest;
using Strings = std::vector<std::string>;

// Gives an 18-character source name: 17 fixed characters and the one that picks the camera.
std::string name18(char last) { return std::string("/dev/vca_camera_0") + last; }

// Without "@" the set-up adds and maps one buffer at once. On the 1280x960 sensor, 320x240 is
// scale 2 (each side halved twice), and the mapping is 320 * 240 pixels plus the 128-byte frame
// header, 76928 bytes.
TEST_F(VcaSetup, CopyModeCreateSequence) {
  ldr_loader *l = ldr_create("/dev/vca", "320x240", 0);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(driver_calls(), (Strings{"open /dev/cam0", "GET_PARAMS", "VCA_ADD", "mmap 76928"}));
  EXPECT_TRUE(log_.has(1, "ldr_init_vca_device", "Source /dev/cam0"));
  EXPECT_TRUE(log_.has(1, "init_vca_request", "Setup VCA device finished"));

  const auto add = ioctls(CAM_IOC_VCA_ADD);
  ASSERT_EQ(add.size(), 1u);
  ASSERT_EQ(add[0].record_size, 128u);
  EXPECT_EQ(record_word(add[0], 0), 0u);  // lut_enable
  EXPECT_EQ(record_word(add[0], 4), 2u);  // scale
  EXPECT_EQ(record_word(add[0], 8), 0u);  // prescaler_on
  // The rest of the record must be zero, so a field left unset before the request is sent shows up
  // here.
  for (size_t off = 12; off < 128; ++off) EXPECT_EQ(add[0].record[off], 0) << off;
  for (const vcam_event &e : framefeed_test::events())
    if (e.kind == VCAM_EV_MMAP) {
      // The handle that VCA_ADD returned serves as the mmap offset; that is how the driver knows
      // which buffer to map.
      EXPECT_EQ(static_cast<long>(e.offset), add[0].result);
    }

  EXPECT_EQ(l->request_handle, static_cast<uint32_t>(add[0].result));
  ASSERT_NE(l->request_map, nullptr);
  EXPECT_EQ(static_cast<vca_frame_header *>(l->request_map)->source_id, 0u);
  EXPECT_EQ(l->params.word440, 1u);
  EXPECT_EQ(l->params.word4, 0u);
  EXPECT_EQ(l->fd, add[0].fd);
  ldr_delete(l);
}

// With "@" no buffer is added or mapped at set-up, but the request is already filled in with its
// scale. Since there is nothing to unmap or remove, deleting the loader only closes the
// descriptor.
TEST_F(VcaSetup, PassThroughCreateMapsNothing) {
  ldr_loader *l = ldr_create("/dev/vca", "320x240@", 0);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(driver_calls(), (Strings{"open /dev/cam0", "GET_PARAMS"}));
  EXPECT_TRUE(log_.has(1, "ldr_get_scale", "No copy, pass VMEM buffers"));
  EXPECT_EQ(l->pass_vmem, 1);
  EXPECT_EQ(l->request_map, nullptr);
  EXPECT_EQ(l->request_handle, 0u);
  EXPECT_EQ(l->vmem_count, 0);
  EXPECT_EQ(l->vmem_list, nullptr);
  EXPECT_EQ(l->vca_request.scale, 2u);
  vcam_events_clear();
  ldr_delete(l);
  EXPECT_EQ(driver_calls(), (Strings{"close"}));
}

TEST_F(VcaSetup, SourceNames) {
  struct Row {
    std::string name;
    const char *path;  // null: refused without opening anything
    bool illegal;      // "Illegal vca input" logged
  };
  // Only the short name and 18-character names reach a camera. The last character picks cameras 0
  // to 3, a letter such as 'z' falls back to camera 0, and the digits 4 and 9 are refused with a
  // log line. The last two rows are 17 and 19 characters long.
  const Row rows[] = {
      {"/dev/vca", "/dev/cam0", false},
      {name18('3'), "/dev/cam3", false},
      {name18('2'), "/dev/cam2", false},
      {name18('z'), "/dev/cam0", false},
      {name18('4'), nullptr, true},
      {name18('9'), nullptr, true},
      {"/dev/vca1", nullptr, false},
      {"/dev/vcaX", nullptr, false},
      {name18('1').substr(0, 17), nullptr, false},
      {name18('1') + "1", nullptr, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    log_.clear();
    vcam_events_clear();
    ldr_loader *l = ldr_create(r.name.c_str(), "320x240", 0);
    EXPECT_EQ(log_.has(-2, "ldr_init_vca_device", "Illegal vca input"), r.illegal);
    if (!r.path) {
      EXPECT_EQ(l, nullptr);
      EXPECT_TRUE(driver_calls().empty());
      EXPECT_TRUE(log_.has(-2, "ldr_create", "Failed to init device " + r.name));
      // A name of the wrong form is turned down by the device step without a word; only ldr_create
      // reports it.
      if (!r.illegal) {
        EXPECT_TRUE(log_.from("ldr_init_vca_device").empty());
      }
      continue;
    }
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(driver_calls()[0], std::string("open ") + r.path);
    EXPECT_TRUE(log_.has(1, "ldr_init_vca_device", std::string("Source ") + r.path));
    // Index 8 is the digit in "/dev/camN". The source id carries the camera number in its second
    // byte, so camera 3 gives 768, and the mapped frame header must hold the same id.
    const uint32_t camera = static_cast<uint32_t>(r.path[8] - '0');
    EXPECT_EQ(l->source_id, camera << 8);
    EXPECT_EQ(static_cast<vca_frame_header *>(l->request_map)->source_id, camera << 8);
    ldr_delete(l);
  }
}

// Gives a record that has not been through ldr_create. The tests can then set fields before the
// device step runs, and can still look at the record after that step fails, where ldr_create would
// return only null.
ldr_loader *fresh_record() { return framefeed_test::fresh_record(LDR_DEVICE_VCA); }

// The camera number is stored before the open is tried, so it survives the failure. The fd of -1
// is what keeps ldr_delete from closing a descriptor that was never opened.
TEST_F(VcaSetup, FailedOpenNamesTheSourceAndLeavesNoDescriptor) {
  const std::string name = name18('1');
  ldr_loader *l = fresh_record();
  vcam_fail_open(1, EACCES);
  EXPECT_EQ(ldr_init_vca_device(l, name.c_str(), "320x240", 0), 0);
  EXPECT_EQ(l->fd, -1);
  EXPECT_EQ(l->camera, 1);
  EXPECT_TRUE(log_.has(-2, "ldr_init_vca_device",
                       "Failed to open device " + name + ": " + strerror(EACCES)));
  EXPECT_EQ(driver_calls(), (Strings{"open /dev/cam1"}));
  ldr_delete(l);
  EXPECT_EQ(driver_calls(), (Strings{"open /dev/cam1"}));  // nothing to close
}

// What one resolution text must lead to. A scale step s delivers 1280 >> s by 960 >> s pixels; the
// prescaler then shrinks that further when "!" is given.
struct ScaleRow {
  const char *text;
  int32_t scale, width, height;
  uint32_t prescaler_on;
  // Expected as (step width / delivered width - 1) * 1024, cut to a whole number: 640 / 400 is
  // 1.6, which gives 614, and 1280 / 1000 gives 286. The largest value is 1024, a halving.
  int32_t fraction;
  // Whether the prescaler ioctl is sent. This follows the "!" alone: "320x240!" sends it with
  // fraction 0 and prescaler_on 0.
  bool prescaler_call;
  std::vector<std::string> warnings;  // formatted texts, in order
};

TEST_F(VcaSetup, ScaleExamplesOn1280x960) {
  const std::string too_large = "Resolution too large, sensor resolution applied: 1280x960.\n";
  auto no_available = [](int w, int h, int s) {
    return "No available resolution!\nA new valid resolution is applied: " + std::to_string(w) +
           "x" + std::to_string(h) + ". Scale " + std::to_string(s) + "\n";
  };
  // Without "!" a size between two steps is raised to the larger step: 400x300 becomes 640x480.
  // With "!" the width decides and the height follows the sensor's 4:3 shape, so "400x320!" gives
  // 400x300. A width of 1280 already counts as too large, whatever the height. "20x15!" would need
  // 80 / 20 = 4, fraction 3072, and stops at 1024, which leaves 40x30.
  const ScaleRow rows[] = {
      {"320x240", 2, 320, 240, 0, 0, false, {}},
      {"320x240!", 2, 320, 240, 0, 0, true, {}},
      {"320x240@", 2, 320, 240, 0, 0, false, {}},
      {"320x240!@", 2, 320, 240, 0, 0, true, {}},
      {"320x240@!", 2, 320, 240, 0, 0, true, {}},
      {"1280x720", 0, 1280, 960, 0, 0, false, {too_large}},
      {"1920x1080", 0, 1280, 960, 0, 0, false, {too_large}},
      {"1280x1", 0, 1280, 960, 0, 0, false, {too_large}},
      {"400x300", 1, 640, 480, 0, 0, false, {no_available(640, 480, 1)}},
      {"400x300!", 1, 400, 300, 1, 614, true, {}},
      {"400x320!", 1, 400, 300, 1, 614, true, {no_available(400, 300, 1)}},
      {"1000x750!", 0, 1000, 750, 1, 286, true, {}},
      {"20x15", 4, 80, 60, 0, 0, false, {no_available(80, 60, 4)}},
      {"40x30!", 4, 40, 30, 1, 1024, true, {}},
      {"20x15!",
       4,
       40,
       30,
       1,
       1024,
       true,
       {"Prescaling 3072 is not possible, max scaling is applied", no_available(40, 30, 4)}},
  };
  for (const ScaleRow &r : rows) {
    SCOPED_TRACE(r.text);
    log_.clear();
    vcam_events_clear();
    ldr_loader *l = ldr_create("/dev/vca", r.text, 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->scale, r.scale);
    EXPECT_EQ(l->vca_request.scale, static_cast<uint32_t>(r.scale));
    EXPECT_EQ(l->params.width, r.width);
    EXPECT_EQ(l->params.height, r.height);
    EXPECT_EQ(l->vca_request.prescaler_on, r.prescaler_on);
    EXPECT_EQ(l->vca_prescaler.fraction, r.fraction);
    EXPECT_EQ(l->prescale, r.prescaler_call ? 1 : 0);
    const auto pre = ioctls(CAM_IOC_VCA_PRESCALER);
    ASSERT_EQ(pre.size(), r.prescaler_call ? 1u : 0u);
    if (r.prescaler_call) {
      EXPECT_EQ(static_cast<int32_t>(record_word(pre[0], 0)), r.fraction);
    }
    std::vector<std::string> warnings;
    for (const auto &m : log_.messages())
      if (m.level == 0 || m.level == -1) {
        EXPECT_EQ(m.function, "ldr_get_scale");
        // The limit on the prescaler is logged at level -1, the changes of resolution at level 0.
        // rfind with position 0 matches only at the start of the text.
        EXPECT_EQ(m.level, m.text.rfind("Prescaling ", 0) == 0 ? -1 : 0) << m.text;
        warnings.push_back(m.text);
      }
    // Comparing whole lists also catches a warning that is extra or out of order.
    EXPECT_EQ(warnings, r.warnings);
    EXPECT_TRUE(log_.has(1, "ldr_get_scale", "capture resolution: width:1280,height:960 \n"));
    EXPECT_EQ(log_.has(1, "ldr_get_scale", "Enabling prescaler"), r.prescaler_call);

    // Copy mode maps a buffer of the delivered size: the camera computes the
    // same size from the request, or the mapping would fail.
    if (!l->pass_vmem) {
      ldr_image img{};
      ASSERT_EQ(ldr_load(l, &img), 1);
      EXPECT_EQ(img.width, r.width);
      EXPECT_EQ(img.height, r.height);
      ldr_image_release(l, img.data[0]);
    }
    ldr_delete(l);
  }
}

// The text is judged only after the sensor size has been read, so the device is already open by
// then. The failure must close it again and must come before any buffer is added.
TEST_F(VcaSetup, UnusableResolutionsFailTheSetUp) {
  struct Row {
    const char *text;
    const char *scale_error;  // the scale step's own error text
  };
  const Row rows[] = {
      {"", "Resolution error"},
      {"abc", "Requested resolution error abc"},
      {"@320x240", "Requested resolution error @320x240"},
      {"0x240", "Requested resolution error 0x240"},
      {"320x0", "Requested resolution error 320x0"},
      {"-320x240!", "Requested resolution error -320x240!"},
      {"0x0!@", "Requested resolution error 0x0!@"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    log_.clear();
    vcam_events_clear();
    EXPECT_EQ(ldr_create("/dev/vca", r.text, 0), nullptr);
    const auto msgs = log_.messages();
    // Guards the indexing from the end below: the scale step, the request step and ldr_create each
    // log a line, in that order.
    ASSERT_GE(msgs.size(), 3u);
    EXPECT_TRUE(log_.has(-2, "ldr_get_scale", r.scale_error));
    EXPECT_EQ(msgs[msgs.size() - 2].text, "Scale error. scale_width 0 scale_height 0 scale 0");
    EXPECT_EQ(msgs[msgs.size() - 2].function, "init_vca_request");
    EXPECT_EQ(msgs.back().text, "Failed to init device /dev/vca");
    EXPECT_FALSE(log_.has(1, "ldr_get_scale", "Enabling prescaler"));
    EXPECT_EQ(driver_calls(), (Strings{"open /dev/cam0", "GET_PARAMS", "close"}));
  }
}

// Each failure must undo just what was done before it. A refused VCA_ADD leaves only the
// descriptor to close, while a failed mmap also leaves a buffer to remove, and that has to happen
// before the close.
TEST_F(VcaSetup, FailedRequestOrMappingFailsTheSetUp) {
  vcam_fail_ioctl(CAM_IOC_VCA_ADD, 1, ENOMEM);
  EXPECT_EQ(ldr_create("/dev/vca", "320x240", 0), nullptr);
  EXPECT_TRUE(log_.has(-2, "init_vca_request",
                       std::string("ioctl CAM_IOC_VCA_ADD failed ") + strerror(ENOMEM)));
  EXPECT_EQ(driver_calls(), (Strings{"open /dev/cam0", "GET_PARAMS", "VCA_ADD", "close"}));

  // An added buffer that cannot be mapped goes straight back.
  log_.clear();
  vcam_events_clear();
  vcam_fail_mmap(1, ENOMEM);
  EXPECT_EQ(ldr_create("/dev/vca", "320x240", 0), nullptr);
  EXPECT_TRUE(log_.has(-2, "init_vca_request", std::string("mmap failed. ") + strerror(ENOMEM)));
  EXPECT_EQ(driver_calls(), (Strings{"open /dev/cam0", "GET_PARAMS", "VCA_ADD", "mmap 76928",
                                     "VCA_REMOVE", "close"}));
}

// A loader made by ldr_create never loads a lookup table; one whose
// lut_mode is set does, before the request is added.
TEST_F(VcaSetup, LookupTableStep) {
  ldr_loader *plain = ldr_create("/dev/vca", "320x240", 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(ioctls(CAM_IOC_VCA_LUT).empty());
  EXPECT_TRUE(log_.from("ldr_lut_setup").empty());
  ldr_delete(plain);

  log_.clear();
  vcam_events_clear();
  ldr_loader *l = fresh_record();
  l->lut_mode = 1;
  l->lut_kind = 2;
  // Calling the device step directly keeps the lut fields set above. The table must reach the
  // driver before VCA_ADD, whose lut_enable word refers to it.
  ASSERT_EQ(ldr_init_vca_device(l, name18('1').c_str(), "320x240", 0), 1);
  EXPECT_EQ(driver_calls(),
            (Strings{"open /dev/cam1", "GET_PARAMS", "VCA_LUT", "VCA_ADD", "mmap 76928"}));
  EXPECT_TRUE(log_.has(1, "init_vca_request", "LUT enabled: 2"));
  EXPECT_TRUE(log_.has(1, "ldr_lut_setup", "LUT VCA_LUT_INVERS"));
  const auto lut = ioctls(CAM_IOC_VCA_LUT);
  ASSERT_EQ(lut.size(), 1u);
  // The record is 24 bytes with 32-bit addresses and longer where the full address follows it, so
  // only the lower bound is fixed.
  ASSERT_GE(lut[0].record_size, 24u);
  EXPECT_EQ(record_word(lut[0], 0), 3u);
  // Camera 1 shifted into the second byte, 1 << 8.
  EXPECT_EQ(record_word(lut[0], 4), 256u);
  EXPECT_EQ(record_word(lut[0], 8), 1026u);
  EXPECT_EQ(record_word(ioctls(CAM_IOC_VCA_ADD)[0], 0), 3u);  // lut_enable
  ldr_delete(l);

  // A refused kind sends nothing, and the set-up goes on.
  log_.clear();
  vcam_events_clear();
  l = fresh_record();
  // Mode 2 still tries to build a table, as the log line below shows, but it leaves lut_enable at
  // 0. Kind 9 is outside the known kinds, so no table is sent.
  l->lut_mode = 2;
  l->lut_kind = 9;
  ASSERT_EQ(ldr_init_vca_device(l, "/dev/vca", "320x240", 0), 1);
  EXPECT_TRUE(log_.has(-2, "ldr_lut_setup", "Illegal LUT"));
  EXPECT_TRUE(ioctls(CAM_IOC_VCA_LUT).empty());
  EXPECT_EQ(record_word(ioctls(CAM_IOC_VCA_ADD)[0], 0), 0u);  // lut_enable only for mode 1
  ldr_delete(l);
}

}  // namespace
