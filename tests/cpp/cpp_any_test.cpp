// The C++ layer's wait for several loaders and its wait descriptor.
#include <gtest/gtest.h>
#include <poll.h>
#include <vcam.h>

#include <cerrno>
#include <chrono>

#include <framefeed/framefeed.hpp>

#include "vcam_fixture.h"

namespace {

using namespace std::chrono_literals;

using CppAny = framefeed_test::VcamTest;

TEST_F(CppAny, FramesOfEveryLoaderAndWhyNoneCame) {
  auto library = framefeed::Library::open();
  ASSERT_TRUE(library) << library.error();
  auto vca = framefeed::Loader::create(*library, "/dev/vca", "160x120@");
  auto ycbcr = framefeed::Loader::create(*library, "/dev/ycbcr", "320x240", true);
  ASSERT_TRUE(vca && ycbcr);
  {
    auto got = framefeed::load_any({&*vca, &*ycbcr}, 5s);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->frames.size(), 2u);
    EXPECT_EQ(got->count(), 2u);
    EXPECT_TRUE(got->frames[0].pass_through());
    EXPECT_TRUE(got->frames[1].has_colour());
    EXPECT_FALSE(got->errors[0] || got->errors[1]);
  }
  framefeed_test::silence_camera();
  auto late = framefeed::load_any({&*vca, &*ycbcr}, 20ms);
  EXPECT_TRUE(late.timed_out()) << late.error();
  EXPECT_TRUE(ycbcr->wake());
  EXPECT_TRUE(framefeed::load_any({&*vca, &*ycbcr}, 5s).woken());
  auto twice = framefeed::load_any({&*vca, &*vca}, 5s);
  EXPECT_EQ(twice.code(), std::errc::invalid_argument);
  framefeed::Loader empty;
  EXPECT_FALSE(framefeed::load_any({&*vca, &empty}, 5s));

  // The descriptor is the C loader's, and turns readable on the armed
  // requests' frames.
  const int fd = vca->wait_fd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fd, ldr_wait_fd(vca->get()));
  EXPECT_EQ(empty.wait_fd(), -1);
  framefeed_test::run_camera();
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  auto frame = vca->load(0ms);
  EXPECT_TRUE(frame) << frame.error();

  // arm() makes the next request without waiting; its frame makes the
  // descriptor readable.
  framefeed::Status armed = vca->arm();
  EXPECT_TRUE(armed) << armed.error();
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  auto next = vca->load(0ms);
  EXPECT_TRUE(next) << next.error();
  EXPECT_EQ(empty.arm().error(), "the loader is empty");
}

}  // namespace
