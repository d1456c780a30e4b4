// libvcam.so exports exactly the libc names it interposes (the large-file
// and 64-bit-time ones of 32-bit glibc included) and the functions that
// vcam.h declares; everything else stays inside.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "elf_dynamic.h"

namespace {

using framefeed_test::read_file;

// The functions the control header declares.
std::set<std::string> declared_functions(const char *path) {
  const std::vector<char> f = read_file(path);
  const std::string text(f.begin(), f.end());
  const std::regex declaration(R"(\b(vcam_[a-z0-9_]+)\s*\()");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

TEST(VcamExports, OnlyTheInterposedNamesAndTheControlApi) {
  const std::set<std::string> control = declared_functions(VCAM_HEADER);
  ASSERT_GT(control.size(), 20u) << "no declarations read from " << VCAM_HEADER;

  std::set<std::string> expected = {
      "open",           "open64",    "__open_2",   "__open64_2",  "close",  "ioctl",
      "__ioctl_time64", "mmap",      "mmap64",     "munmap",      "select", "__select64",
      "poll",           "epoll_ctl", "epoll_wait", "epoll_pwait",
  };
  expected.insert(control.begin(), control.end());

  const std::set<std::string> actual = framefeed_test::read_library(VCAM_LIBRARY).defined;
  ASSERT_FALSE(actual.empty()) << "no dynamic symbols read from " << VCAM_LIBRARY;
  for (const std::string &name : expected) EXPECT_EQ(actual.count(name), 1u) << "missing: " << name;
  for (const std::string &name : actual) EXPECT_EQ(expected.count(name), 1u) << "extra: " << name;
}

}  // namespace
