// Messages below logger_level cost nothing: no argument is evaluated and
// logger_strip is not called; back traces follow reported errors only.
//
// This executable defines logger_strip and logger_backtrace_stderr itself;
// they take the place of the logging library's in the whole process, the
// loader's calls included.
#include <atomic>

#include "framefeed/loader.h"
#include "loader_internals.h"
#include "vcam_fixture.h"

namespace {
std::atomic<int> g_strips{0};
std::atomic<int> g_backtraces{0};
std::atomic<int> g_evaluations{0};

int evaluated() { return ++g_evaluations; }
}  // namespace

extern "C" const char *logger_strip(const char *path) {
  ++g_strips;
  return path;
}

extern "C" void logger_backtrace_stderr(void) { ++g_backtraces; }

namespace {

using LoaderLog = framefeed_test::VcamTest;

void reset_counts() {
  g_strips = 0;
  g_backtraces = 0;
  g_evaluations = 0;
}

TEST(LogMacro, ArgumentsEvaluatedOnlyWhenReported) {
  framefeed_test::LogCapture log(0);
  logger_backtrace = 1;
  reset_counts();
  LDR_LOG(LDR_LOG_INFO, "test", "value %d", evaluated());
  EXPECT_EQ(g_evaluations.load(), 0);
  EXPECT_EQ(g_strips.load(), 0);
  EXPECT_TRUE(log.messages().empty());

  const int line = __LINE__ + 1;
  LDR_LOG(LDR_LOG_WARNING, "test", "value %d", evaluated());
  EXPECT_EQ(g_evaluations.load(), 1);
  EXPECT_EQ(g_strips.load(), 1);
  EXPECT_EQ(g_backtraces.load(), 0);  // warnings have none
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].text, "value 1");
  EXPECT_EQ(log.messages()[0].line, line);
  EXPECT_EQ(log.messages()[0].function, "test");
  EXPECT_EQ(log.messages()[0].level, LDR_LOG_WARNING);

  LDR_LOG(LDR_LOG_ERROR, "test", "error %d", evaluated());
  EXPECT_EQ(g_backtraces.load(), 1);

  logger_level = -3;
  LDR_LOG(LDR_LOG_ERROR, "test", "error %d", evaluated());
  EXPECT_EQ(g_evaluations.load(), 2);
  EXPECT_EQ(g_backtraces.load(), 1);
}

TEST_F(LoaderLog, LoaderMessagesBelowLevelCallNothing) {
  logger_backtrace = 1;
  logger_level = -3;
  reset_counts();
  EXPECT_EQ(ldr_create("/dev/vca", "", 0), nullptr);
  EXPECT_EQ(g_strips.load(), 0);
  EXPECT_EQ(g_backtraces.load(), 0);
  EXPECT_TRUE(log_.messages().empty());

  // Three errors, each with its back trace; information lines have none.
  logger_level = 1;
  EXPECT_EQ(ldr_create("/dev/vca", "", 0), nullptr);
  EXPECT_EQ(g_backtraces.load(), 3);
  EXPECT_EQ(g_strips.load(), static_cast<int>(log_.messages().size()));
  for (const auto &m : log_.messages()) EXPECT_NE(m.file.find("ldr_"), std::string::npos) << m.file;
  logger_backtrace = 0;
}

}  // namespace
