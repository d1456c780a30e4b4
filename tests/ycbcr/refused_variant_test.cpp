// A process whose FRAMEFEED_SIMD names rows the processor cannot run: CTest
// starts this test with such a name. Loads fail with a reason instead of
// running other rows, and before a frame is requested.
#include "ycbcr_test_support.h"

using namespace ycbcr_test;

TEST_F(YcbcrDevice, RefusedVariantFailsEveryLoad) {
  const char *forced = std::getenv("FRAMEFEED_SIMD");
  ASSERT_NE(forced, nullptr) << "run with FRAMEFEED_SIMD naming a variant this processor lacks";
  accept_only(64, 4);
  LoaderPtr l(ldr_create("/dev/ycbcr0", "64x4", 1));
  ASSERT_NE(l, nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    vcam_events_clear();
    log_.clear();
    ldr_image img{};
    EXPECT_EQ(ldr_load(l.get(), &img), 0);
    EXPECT_EQ(img.data[0], nullptr);
    EXPECT_EQ(img.data[1], nullptr);
    EXPECT_EQ(img.data[2], nullptr);
    EXPECT_TRUE(log_.has(-2, "ldr_decode_ycbcr",
                         std::string("Failed to decode image data: FRAMEFEED_SIMD=") + forced +
                             " names no rows this processor runs"))
        << "attempt " << attempt;
    EXPECT_TRUE(ioctls(CAM_IOC_ENCODE_READ).empty()) << "attempt " << attempt;
  }
}
