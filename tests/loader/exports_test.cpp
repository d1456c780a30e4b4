// libframefeed.so.0 exports exactly the names of its version script and
// needs the platform libraries by their sonames. Read from the library's
// own ELF dynamic section, 32- or 64-bit alike.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "elf_dynamic.h"

namespace {

using framefeed_test::DynamicInfo;
using framefeed_test::read_file;
using framefeed_test::read_library;

// The names listed under global: in the version script, in every version
// node.
std::set<std::string> map_names(const char *path) {
  const std::vector<char> f = read_file(path);
  const std::string text(f.begin(), f.end());
  std::set<std::string> names;
  const std::regex name(R"(([A-Za-z_][A-Za-z0-9_]*)\s*;)");
  for (size_t begin = text.find("global:"); begin != std::string::npos;
       begin = text.find("global:", begin + 1)) {
    // A node's globals end at its local: or at its closing brace.
    const size_t end = std::min(text.find("local:", begin), text.find('}', begin));
    const std::string block = text.substr(begin, end - begin);
    for (auto it = std::sregex_iterator(block.begin(), block.end(), name);
         it != std::sregex_iterator(); ++it)
      names.insert((*it)[1]);
  }
  return names;
}

TEST(Exports, ExactlyTheVersionScriptNames) {
  const DynamicInfo lib = read_library(FRAMEFEED_LIBRARY);
  const std::set<std::string> expected = map_names(FRAMEFEED_MAP);
  ASSERT_GT(expected.size(), 20u);
  EXPECT_EQ(lib.defined, expected);
  // The capture-time helpers stay inside.
  for (const std::string &s : lib.defined) EXPECT_EQ(s.find("ldr_clock"), std::string::npos) << s;
}

// Programs that use a later addition need a library that has it: each
// release's names come in a node of their own, above the first release's.
TEST(Exports, LaterAdditionsInTheirOwnVersionNodes) {
  void *lib = dlopen(FRAMEFEED_LIBRARY, RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  const std::pair<const char *, const char *> added[] = {
      {"ldr_load_timeout", "FRAMEFEED_0.2"},
      {"ldr_wake", "FRAMEFEED_0.2"},
      {"ldr_load_any", "FRAMEFEED_0.3"},
      {"ldr_wait_fd", "FRAMEFEED_0.3"},
      {"cspace_ycbcr_to_packed_u8", "FRAMEFEED_0.3"},
      {"cspace_ycbcr422_to_packed_u8", "FRAMEFEED_0.3"},
      {"cspace_ycbcr420_to_packed_u8", "FRAMEFEED_0.3"},
      {"cspace_packed_to_ycbcr_u8", "FRAMEFEED_0.3"},
      {"ldr_arm", "FRAMEFEED_0.4"},
      {"ldr_frame_meta_get", "FRAMEFEED_0.4"},
      {"ldr_stats_get", "FRAMEFEED_0.4"},
      {"ldr_info_get", "FRAMEFEED_0.4"},
      {"ldr_device_kind", "FRAMEFEED_0.4"}};
  for (const auto &[name, node] : added) {
    EXPECT_NE(dlvsym(lib, name, node), nullptr) << name;
    EXPECT_EQ(dlvsym(lib, name, "FRAMEFEED_0"), nullptr) << name;
  }
  EXPECT_NE(dlvsym(lib, "ldr_load", "FRAMEFEED_0"), nullptr);
  dlclose(lib);
}

// A release that brings a version node carries at least that version, so
// that pkg-config --atleast-version and find_package(framefeed X.Y) ask for
// what a program uses.
TEST(Exports, ReleaseVersionCoversEveryVersionNode) {
  const std::vector<char> f = read_file(FRAMEFEED_MAP);
  const std::string text(f.begin(), f.end());
  const std::regex node(R"(FRAMEFEED_(\d+)\.(\d+)\s*\{)");
  std::pair<int, int> newest{0, 0};
  for (auto it = std::sregex_iterator(text.begin(), text.end(), node); it != std::sregex_iterator();
       ++it)
    newest = std::max(newest, {std::stoi((*it)[1]), std::stoi((*it)[2])});
  ASSERT_GE(newest, std::make_pair(0, 3));
  int major = 0, minor = 0;
  ASSERT_EQ(std::sscanf(FRAMEFEED_VERSION, "%d.%d", &major, &minor), 2) << FRAMEFEED_VERSION;
  EXPECT_GE(std::make_pair(major, minor), newest)
      << "the release " << FRAMEFEED_VERSION << " predates its node FRAMEFEED_" << newest.first
      << "." << newest.second;
}

TEST(Exports, SonameAndPlatformLibraries) {
  const DynamicInfo lib = read_library(FRAMEFEED_LIBRARY);
  EXPECT_EQ(lib.soname, "libframefeed.so.0");
  for (const char *soname : {"liblogger.so.0", "libqpix.so.0", "libresolution.so"})
    EXPECT_EQ(lib.needed.count(soname), 1u) << soname;
}

}  // namespace
