// What a shared library offers and needs, read from its own ELF file (32- or
// 64-bit alike), for the tests that check a library's exports.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace framefeed_test {

// Holds copies of the names, so it stays valid after the file's bytes are gone.
struct DynamicInfo {
  std::set<std::string> defined;  // global or weak, defined, not absolute
  std::set<std::string> needed;
  std::string soname;
};

// A file that cannot be opened gives an empty vector, which read_library turns into an empty
// result.
inline std::vector<char> read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One body serves both ELF classes: the field names agree, but sizes and order differ, as with
// symbols of 16 bytes in ELF32 and 24 in ELF64.
template <typename Ehdr, typename Shdr, typename Sym, typename Dyn>
DynamicInfo parse_dynamic(const std::vector<char> &f) {
  DynamicInfo info;
  auto at = [&](std::size_t off) { return f.data() + off; };
  Ehdr eh;
  // Headers are copied out because an offset into a char buffer need not be aligned for the
  // struct.
  std::memcpy(&eh, at(0), sizeof eh);
  std::vector<Shdr> sections(eh.e_shnum);
  for (std::size_t i = 0; i < sections.size(); ++i)
    std::memcpy(&sections[i], at(eh.e_shoff + i * eh.e_shentsize), sizeof(Shdr));
  for (const Shdr &s : sections) {
    if (s.sh_type == SHT_DYNSYM) {
      // sh_link is the index of the section holding this table's names; at() throws when it is out
      // of range.
      const char *strings = at(sections.at(s.sh_link).sh_offset);
      // Entry 0 of a symbol table is reserved, so the names start at 1.
      for (std::size_t i = 1; i < s.sh_size / sizeof(Sym); ++i) {
        Sym sym;
        std::memcpy(&sym, at(s.sh_offset + i * sizeof(Sym)), sizeof sym);
        // The binding is in the upper four bits: 0x12 gives 1, STB_GLOBAL, and the lower 2 is the
        // symbol's type.
        const int bind = sym.st_info >> 4;  // ELF32_ST_BIND and ELF64_ST_BIND agree
        // Undefined symbols are what the library imports, not what it offers.
        if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS) continue;
        if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
        info.defined.insert(strings + sym.st_name);
      }
    } else if (s.sh_type == SHT_DYNAMIC) {
      const char *strings = at(sections.at(s.sh_link).sh_offset);
      for (std::size_t i = 0; i < s.sh_size / sizeof(Dyn); ++i) {
        Dyn d;
        std::memcpy(&d, at(s.sh_offset + i * sizeof(Dyn)), sizeof d);
        // The value is an offset into the string table. Without a DT_SONAME entry soname stays
        // empty.
        if (d.d_tag == DT_NEEDED) info.needed.insert(strings + d.d_un.d_val);
        if (d.d_tag == DT_SONAME) info.soname = strings + d.d_un.d_val;
      }
    }
  }
  return info;
}

// Empty for a file that is not ELF.
inline DynamicInfo read_library(const char *path) {
  const std::vector<char> f = read_file(path);
  // The size test comes first, so that neither the magic comparison nor f[EI_CLASS] reads past a
  // short file.
  if (f.size() < EI_NIDENT || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0) return {};
  if (f[EI_CLASS] == ELFCLASS32)
    return parse_dynamic<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(f);
  return parse_dynamic<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(f);
}

}  // namespace framefeed_test
