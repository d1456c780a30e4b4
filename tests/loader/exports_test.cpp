// libframefeed.so.0 exports exactly the names of its version script and
// needs the platform libraries by their sonames. Read from the library's
// own ELF dynamic section, 32- or 64-bit alike.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

struct DynamicInfo {
  std::set<std::string> defined;  // global or weak, defined, not absolute
  std::set<std::string> needed;
  std::string soname;
};

std::vector<char> read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename Ehdr, typename Shdr, typename Sym, typename Dyn>
DynamicInfo parse(const std::vector<char> &f) {
  DynamicInfo info;
  auto at = [&](size_t off) { return f.data() + off; };
  Ehdr eh;
  std::memcpy(&eh, at(0), sizeof eh);
  std::vector<Shdr> sections(eh.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i)
    std::memcpy(&sections[i], at(eh.e_shoff + i * eh.e_shentsize), sizeof(Shdr));
  for (const Shdr &s : sections) {
    if (s.sh_type == SHT_DYNSYM) {
      const char *strings = at(sections.at(s.sh_link).sh_offset);
      for (size_t i = 1; i < s.sh_size / sizeof(Sym); ++i) {
        Sym sym;
        std::memcpy(&sym, at(s.sh_offset + i * sizeof(Sym)), sizeof sym);
        const int bind = sym.st_info >> 4;  // ELF32_ST_BIND and ELF64_ST_BIND agree
        if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS) continue;
        if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
        info.defined.insert(strings + sym.st_name);
      }
    } else if (s.sh_type == SHT_DYNAMIC) {
      const char *strings = at(sections.at(s.sh_link).sh_offset);
      for (size_t i = 0; i < s.sh_size / sizeof(Dyn); ++i) {
        Dyn d;
        std::memcpy(&d, at(s.sh_offset + i * sizeof(Dyn)), sizeof d);
        if (d.d_tag == DT_NEEDED) info.needed.insert(strings + d.d_un.d_val);
        if (d.d_tag == DT_SONAME) info.soname = strings + d.d_un.d_val;
      }
    }
  }
  return info;
}

DynamicInfo read_library(const char *path) {
  const std::vector<char> f = read_file(path);
  if (f.size() < EI_NIDENT || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0) return {};
  if (f[EI_CLASS] == ELFCLASS32) return parse<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(f);
  return parse<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(f);
}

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

// Programs that use the timed loads need a library that has them: the two
// names come in a node of their own, above the first release's.
TEST(Exports, TimedLoadsInTheirOwnVersionNode) {
  void *lib = dlopen(FRAMEFEED_LIBRARY, RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char *name : {"ldr_load_timeout", "ldr_wake"}) {
    EXPECT_NE(dlvsym(lib, name, "FRAMEFEED_0.2"), nullptr) << name;
    EXPECT_EQ(dlvsym(lib, name, "FRAMEFEED_0"), nullptr) << name;
  }
  EXPECT_NE(dlvsym(lib, "ldr_load", "FRAMEFEED_0"), nullptr);
  dlclose(lib);
}

TEST(Exports, SonameAndPlatformLibraries) {
  const DynamicInfo lib = read_library(FRAMEFEED_LIBRARY);
  EXPECT_EQ(lib.soname, "libframefeed.so.0");
  for (const char *soname : {"liblogger.so.0", "libqpix.so.0", "libresolution.so"})
    EXPECT_EQ(lib.needed.count(soname), 1u) << soname;
}

}  // namespace
