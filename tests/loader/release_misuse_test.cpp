// Releases of pointers that are not an outstanding plane of the releasing
// loader: each answers 0 with its reason and frees nothing, in every mode;
// the true planes stay releasable afterwards. Under AddressSanitizer a
// wrong free in any of them is reported.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <qpix.h>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "vcam_fixture.h"

namespace {

using framefeed_test::VcamTest;

struct Mode {
  const char *name;
  const char *device;
  const char *resolution;
  unsigned colour;
  bool null_after_delete;  // released with a null loader after ldr_delete
};

const Mode kModes[] = {
    {"copy", "/dev/vca", "80x60", 0, false},
    {"ycbcr luma", "/dev/ycbcr0", "64x48", 0, false},
    {"ycbcr colour", "/dev/ycbcr0", "64x48", 1, false},
    {"pass-through", "/dev/vca", "80x60@", 0, false},
    {"null loader after delete", "/dev/vca", "80x60", 0, true},
};

std::string pointer_text(const void *p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

// The refusal's message for a pointer released through loader.
bool refused(const framefeed_test::LogCapture &log, const ldr_loader *loader, bool pass_through,
             const void *p) {
  const std::string at = pointer_text(p);
  if (pass_through)
    return log.has(
        -2, "remove_vmem_buffer",
        "Buffer " + at + " is not a frame passed by this loader, or was released already");
  return log.has(-2, "ldr_image_release",
                 "Buffer " + at + " was not handed out by " +
                     (loader ? "this loader" : "the library") + ", or was released already");
}

std::vector<uint8_t *> planes(const ldr_image &img) {
  std::vector<uint8_t *> out;
  for (uint8_t *p : img.data)
    if (p) out.push_back(p);
  return out;
}

class ReleaseMisuse : public VcamTest {
 protected:
  void SetUp() override {
    VcamTest::SetUp();
    vcam_ycbcr_clear_accepted();
    vcam_ycbcr_accept(64, 48, 64, 48);
  }
};

TEST_F(ReleaseMisuse, EveryWrongPointerIsRefusedInEveryMode) {
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.name);
    log_.clear();
    ldr_loader *l = ldr_create(mode.device, mode.resolution, mode.colour);
    ASSERT_NE(l, nullptr);
    ldr_image img{};
    ASSERT_EQ(ldr_load(l, &img), 1);
    const std::vector<uint8_t *> own = planes(img);
    ASSERT_EQ(own.size(), mode.colour ? 3u : 1u);

    // Another loader's frames of both kinds.
    ldr_loader *copier = ldr_create("/dev/vca_camera_01", "80x60", 0);
    ldr_loader *passer = ldr_create("/dev/vca_camera_02", "80x60@", 0);
    ASSERT_NE(copier, nullptr);
    ASSERT_NE(passer, nullptr);
    ldr_image copied{}, passed{};
    ASSERT_EQ(ldr_load(copier, &copied), 1);
    ASSERT_EQ(ldr_load(passer, &passed), 1);

    ldr_loader *releaser = l;
    if (mode.null_after_delete) {
      ldr_delete(l);
      releaser = nullptr;
    }
    const bool pass_through = releaser && releaser->pass_vmem;

    uint8_t on_stack[64] = {};
    auto *on_heap = static_cast<uint8_t *>(std::malloc(64));
    auto *raster = static_cast<uint8_t *>(qpix_malloc(64, 0));  // not from a load
    ASSERT_NE(on_heap, nullptr);
    ASSERT_NE(raster, nullptr);
    std::vector<std::pair<const char *, uint8_t *>> wrong = {
        {"stack", on_stack},
        {"foreign heap", on_heap},
        {"foreign raster buffer", raster},
        {"inside a plane", own[0] + 16},
        {"another loader's passed frame", passed.data[0]},
    };
    // A null loader may give back any loader's copied plane.
    if (releaser) wrong.emplace_back("another loader's copied plane", copied.data[0]);

    const int outstanding = qpix_debug_outstanding();
    for (auto &[what, p] : wrong) {
      SCOPED_TRACE(what);
      EXPECT_EQ(ldr_image_release(releaser, p), 0);
      EXPECT_TRUE(refused(log_, releaser, pass_through, p));
    }
    EXPECT_EQ(qpix_debug_outstanding(), outstanding);

    // The true planes are still out: each goes back once, a second time is
    // refused.
    for (uint8_t *p : own) EXPECT_EQ(ldr_image_release(releaser, p), 1);
    const int after_release = qpix_debug_outstanding();
    for (uint8_t *p : own) {
      EXPECT_EQ(ldr_image_release(releaser, p), 0);
      EXPECT_TRUE(refused(log_, releaser, pass_through, p));
    }
    EXPECT_EQ(qpix_debug_outstanding(), after_release);

    EXPECT_EQ(ldr_image_release(copier, copied.data[0]), 1);
    EXPECT_EQ(ldr_image_release(passer, passed.data[0]), 1);
    qpix_free(raster);
    std::free(on_heap);
    ldr_delete(copier);
    ldr_delete(passer);
    if (releaser) ldr_delete(l);
  }
}

}  // namespace
