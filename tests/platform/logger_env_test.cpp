// Run with LOGGER_LEVEL=-2 and LOGGER_BACKTRACE=1 (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <logger.h>

#include <cstdlib>

TEST(LoggerEnvironment, LevelsComeFromTheEnvironmentAtLoad) {
  if (!std::getenv("LOGGER_LEVEL") || !std::getenv("LOGGER_BACKTRACE"))
    GTEST_SKIP() << "run through ctest, which sets LOGGER_LEVEL and LOGGER_BACKTRACE";
  // The values are checked without any call to the logger first, so loading it must already have
  // read both variables.
  EXPECT_EQ(logger_level, -2);
  EXPECT_EQ(logger_backtrace, 1);
}
