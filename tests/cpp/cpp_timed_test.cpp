// The C++ layer's timed load: a failure that says whether the time ran out,
// a wake ended the wait or the load failed, and a wake from another thread.
#include <gtest/gtest.h>
#include <vcam.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <framefeed/framefeed.hpp>

#include "vcam_fixture.h"

namespace {

using namespace std::chrono_literals;

// A reset camera, and nothing left held by a test.
class CppTimed : public framefeed_test::VcamTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, so the 320x240 sensor is set on top of the state it leaves.
    VcamTest::SetUp();
    vcam_set_sensor(-1, 320, 240);
  }
};

TEST_F(CppTimed, FailuresSayWhyTheLoadEnded) {
  for (const char *resolution : {"160x120", "160x120@"}) {
    auto library = framefeed::Library::open();
    ASSERT_TRUE(library) << library.error();
    auto loader = framefeed::Loader::create(*library, "/dev/vca", resolution);
    ASSERT_TRUE(loader) << loader.error();
    {
      // The inner block destroys this frame before the camera is stalled, so the loads below start
      // with no frame held here.
      auto frame = loader->load(5s);
      ASSERT_TRUE(frame) << frame.error();
      EXPECT_FALSE(frame.code());
    }
    vcam_stall(VCAM_ALL_DEVICES, 0);
    auto late = loader->load(20ms);
    EXPECT_FALSE(late);
    EXPECT_TRUE(late.timed_out()) << late.error();
    EXPECT_FALSE(late.woken());
    EXPECT_EQ(late.code(), std::errc::timed_out);
    EXPECT_NE(late.error().find("/dev/vca"), std::string::npos) << late.error();

    // The wake is given while no load is waiting, yet the next load ends as woken, so a wake stays
    // pending until a load takes it.
    EXPECT_TRUE(loader->wake());
    auto woken = loader->load(-1ms);
    EXPECT_TRUE(woken.woken()) << woken.error();
    EXPECT_FALSE(woken.timed_out());

    vcam_resume(VCAM_ALL_DEVICES);
    // The camera is resumed first, so the one injected EIO is what ends this load. The load after
    // it must succeed, which shows that the loader survives a failed one.
    vcam_fail_select(1, EIO);
    auto failed = loader->load(5s);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(failed.timed_out() || failed.woken());
    EXPECT_EQ(failed.code(), std::errc::io_error) << failed.error();

    auto next = loader->load(5s);
    EXPECT_TRUE(next) << next.error();
  }
  // A loader that was never created fails with an empty code, so an empty code alone does not mean
  // success.
  EXPECT_FALSE(framefeed::Loader().wake());
  auto none = framefeed::Loader().load(1ms);
  EXPECT_FALSE(none);
  EXPECT_FALSE(none.code());
}

TEST_F(CppTimed, WakeFromAnotherThread) {
  auto library = framefeed::Library::open();
  ASSERT_TRUE(library) << library.error();
  auto loader = framefeed::Loader::create(*library, "/dev/ycbcr", "320x240", true);
  ASSERT_TRUE(loader) << loader.error();
  ASSERT_TRUE(loader->load(5s));
  vcam_stall(VCAM_ALL_DEVICES, 0);
  // The thread borrows loader by reference and must be joined before loader is destroyed. No
  // ASSERT may stand between here and the join: its early return would destroy a joinable
  // std::thread, which terminates the process.
  std::thread waker([&loader] {
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(loader->wake());
  });
  auto frame = loader->load(std::chrono::hours(1));
  waker.join();
  EXPECT_TRUE(frame.woken()) << frame.error();
}

}  // namespace
