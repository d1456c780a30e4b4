// The exported lookup tables against the rule, entry by entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "cspace_rule.h"
#include "framefeed/cspace.h"

namespace {

using cspace_test::rule;

// Tables differ in element type, so each is reached through a function that widens the entry to
// int; one loop can then compare them all.
struct TableRef {
  const char *name;
  int (*at)(int);
  const std::array<int, 256> *expected;
};

// Binding the array itself as a template argument gives each table its own function of the same
// int(int) type. The index is not checked, so callers must stay within 0 to 255.
template <const auto &T>
int entry(int i) {
  return T[i];
}

// TellingRows takes its failure names from here by position, so a reordering must be repeated in
// kRows.
const TableRef kTables[] = {
    {"rg2y", entry<cspace_lut_rg2y>, &rule().rg2y},
    {"bg2y", entry<cspace_lut_bg2y>, &rule().bg2y},
    {"ry2cr", entry<cspace_lut_ry2cr>, &rule().ry2cr},
    {"by2cb", entry<cspace_lut_by2cb>, &rule().by2cb},
    {"cr2r", entry<cspace_lut_cr2r>, &rule().cr2r},
    {"cb2b", entry<cspace_lut_cb2b>, &rule().cb2b},
    {"cr2g", entry<cspace_lut_cr2g>, &rule().cr2g},
    {"cb2g", entry<cspace_lut_cb2g>, &rule().cb2g},
};

// These checks run at compile time: a changed type or size breaks the build. The 512-byte tables
// hold 256 two-byte entries, since values such as -227 don't fit in int8_t.
TEST(CspaceTables, ElementTypesAndSizes) {
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(cspace_lut_rg2y[0])>, uint8_t>);
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(cspace_lut_ry2cr[0])>, uint8_t>);
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(cspace_lut_cr2r[0])>, int16_t>);
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(cspace_lut_cr2g[0])>, int8_t>);
  static_assert(sizeof cspace_lut_bg2y == 256 && sizeof cspace_lut_by2cb == 256);
  static_assert(sizeof cspace_lut_cr2r == 512 && sizeof cspace_lut_cb2b == 512);
  static_assert(sizeof cspace_lut_cr2g == 256 && sizeof cspace_lut_cb2g == 256);
}

TEST(CspaceTables, EveryEntryEqualsTheRule) {
  for (const TableRef &t : kTables) {
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(t.at(i), (*t.expected)[i]) << "cspace_lut_" << t.name << "[" << i << "]";
    }
  }
}

// Literal values, independent of rule(), so a mistake in the rule itself shows up too. The indices
// take both ends, the quarter points and the neighbours of 128.
TEST(CspaceTables, TellingRows) {
  const int kIndex[9] = {0, 1, 64, 127, 128, 129, 192, 254, 255};
  const struct {
    int (*at)(int);
    int values[9];
  } kRows[] = {
      {entry<cspace_lut_rg2y>, {52, 52, 90, 128, 128, 129, 167, 204, 204}},
      {entry<cspace_lut_bg2y>, {99, 99, 114, 128, 128, 128, 143, 157, 157}},
      {entry<cspace_lut_ry2cr>, {0, 0, 37, 127, 129, 130, 220, 255, 255}},
      {entry<cspace_lut_by2cb>, {0, 0, 56, 127, 129, 130, 201, 255, 255}},
      {entry<cspace_lut_cr2r>, {-179, -178, -90, -1, 0, 1, 90, 177, 178}},
      {entry<cspace_lut_cb2b>, {-227, -225, -113, -2, 0, 2, 113, 223, 225}},
      {entry<cspace_lut_cr2g>, {-91, -91, -46, -1, 0, 1, 46, 90, 91}},
      {entry<cspace_lut_cb2g>, {-44, -44, -22, 0, 0, 0, 22, 43, 44}},
  };
  for (size_t t = 0; t < std::size(kRows); ++t) {
    for (int k = 0; k < 9; ++k) {
      EXPECT_EQ(kRows[t].at(kIndex[k]), kRows[t].values[k])
          << "cspace_lut_" << kTables[t].name << "[" << kIndex[k] << "]";
    }
  }
}

TEST(CspaceTables, HalvesRoundAwayFromZero) {
  // 1.772 * -125 and 1.772 * 125 are the rules' only exact halves.
  EXPECT_EQ(cspace_lut_cb2b[3], -222);
  EXPECT_EQ(cspace_lut_cb2b[253], 222);
}

TEST(CspaceTables, ForwardChromaClampsAtBothEnds) {
  for (int i = 0; i <= 38; ++i) EXPECT_EQ(cspace_lut_ry2cr[i], 0) << i;
  // Entries climb by more than one per index on average, so the first unclamped value can skip 1.
  EXPECT_EQ(cspace_lut_ry2cr[39], 2);
  EXPECT_EQ(cspace_lut_ry2cr[216], 254);
  for (int i = 217; i < 256; ++i) EXPECT_EQ(cspace_lut_ry2cr[i], 255) << i;

  // The clamped runs are unequal here: 15 entries at 0, 16 at 255.
  for (int i = 0; i <= 14; ++i) EXPECT_EQ(cspace_lut_by2cb[i], 0) << i;
  EXPECT_EQ(cspace_lut_by2cb[15], 1);
  EXPECT_EQ(cspace_lut_by2cb[239], 254);
  for (int i = 240; i < 256; ++i) EXPECT_EQ(cspace_lut_by2cb[i], 255) << i;
}

}  // namespace
