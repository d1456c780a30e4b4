// libvcam.so exports exactly the libc names it interposes (the large-file
// and 64-bit-time ones of 32-bit glibc included) and the functions that
// vcam.h declares; everything else stays inside. Read from the library's own
// ELF dynamic symbol table, 32- or 64-bit alike.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<char> read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Global or weak symbols the library defines (not absolute ones).
template <typename Ehdr, typename Shdr, typename Sym>
std::set<std::string> defined_symbols(const std::vector<char> &f) {
  std::set<std::string> names;
  Ehdr eh;
  std::memcpy(&eh, f.data(), sizeof eh);
  std::vector<Shdr> sections(eh.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i)
    std::memcpy(&sections[i], f.data() + eh.e_shoff + i * eh.e_shentsize, sizeof(Shdr));
  for (const Shdr &s : sections) {
    if (s.sh_type != SHT_DYNSYM) continue;
    const char *strings = f.data() + sections.at(s.sh_link).sh_offset;
    for (size_t i = 1; i < s.sh_size / sizeof(Sym); ++i) {
      Sym sym;
      std::memcpy(&sym, f.data() + s.sh_offset + i * sizeof(Sym), sizeof sym);
      const int bind = sym.st_info >> 4;  // ELF32_ST_BIND and ELF64_ST_BIND agree
      if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS) continue;
      if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
      names.insert(strings + sym.st_name);
    }
  }
  return names;
}

std::set<std::string> exported(const char *path) {
  const std::vector<char> f = read_file(path);
  if (f.size() < EI_NIDENT || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0) return {};
  if (f[EI_CLASS] == ELFCLASS32) return defined_symbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(f);
  return defined_symbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(f);
}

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
      "open",           "open64", "__open_2", "__open64_2", "close",  "ioctl",
      "__ioctl_time64", "mmap",   "mmap64",   "munmap",     "select", "__select64",
  };
  expected.insert(control.begin(), control.end());

  const std::set<std::string> actual = exported(VCAM_LIBRARY);
  ASSERT_FALSE(actual.empty()) << "no dynamic symbols read from " << VCAM_LIBRARY;
  for (const std::string &name : expected) EXPECT_EQ(actual.count(name), 1u) << "missing: " << name;
  for (const std::string &name : actual) EXPECT_EQ(expected.count(name), 1u) << "extra: " << name;
}

}  // namespace
