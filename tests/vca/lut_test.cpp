// Lookup tables of the VCA channel.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framefeed/loader.h"
#include "loader_record.h"
#include "log_capture.h"

namespace {

// One row per kind of table, with the result, the single log line and four sample entries. A table
// holds 513 entries of 16 bits (1026 bytes), so entry 512 is the last.
struct LutRow {
  int32_t kind;
  int result;
  int level;
  const char *message;
  uint16_t first, second, last_but_one, last;  // entries 0, 1, 511, 512
};

// The table is a block of its own that is found through the record, so it must be freed first; the
// other order would read a freed record.
void free_record(cam_vca_lut *record) {
  std::free(ldr_lut_table(record));
  std::free(record);
}

TEST(LutSetup, Kinds) {
  const LutRow rows[] = {
      {1, 0, 1, "LUT VCA_LUT_UNITY", 0, 8, 4088, 4095},
      {2, 0, 1, "LUT VCA_LUT_INVERS", 4095, 4087, 7, 0},
      {3, 0, 1, "LUT VCA_LUT_CLEAR", 0, 0, 0, 0},
      {0, -1, -2, "No lut should be created", 0, 0, 0, 0},
      {4, -1, -2, "Illegal LUT", 0, 0, 0, 0},
      {-1, -1, -2, "Illegal LUT", 0, 0, 0, 0},
  };
  ldr_loader loader{};
  loader.source_id = 2u << 8;  // camera 2
  for (const LutRow &r : rows) {
    SCOPED_TRACE(r.kind);
    framefeed_test::LogCapture log;
    cam_vca_lut *record = nullptr;
    EXPECT_EQ(ldr_lut_setup(&loader, &record, r.kind), r.result);
    ASSERT_NE(record, nullptr);  // handed out on a refused kind too
    const auto msgs = log.messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].level, r.level);
    EXPECT_EQ(msgs[0].function, "ldr_lut_setup");
    EXPECT_EQ(msgs[0].text, r.message);

    EXPECT_EQ(record->word0, 3u);
    EXPECT_EQ(record->source_id, 512u);
    EXPECT_EQ(record->size, 1026u);
    EXPECT_EQ(record->word16, 1u);
    EXPECT_EQ(record->word20, 0u);
    const uint16_t *t = ldr_lut_table(record);
    EXPECT_EQ(record->table, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t)));
    EXPECT_EQ(t[0], r.first);
    EXPECT_EQ(t[1], r.second);
    EXPECT_EQ(t[511], r.last_but_one);
    EXPECT_EQ(t[512], r.last);
    // Entry 512 is left out because the step of 8 breaks there: 8 * 512 is 4096, while the unity
    // table ends at 4095. Refused kinds leave a table of zeros, as kind 3 does.
    for (int i = 0; i < 512; ++i) {
      const uint16_t unity = static_cast<uint16_t>(8 * i);
      const uint16_t expected = r.kind == 1 ? unity : r.kind == 2 ? 4095 - unity : 0;
      ASSERT_EQ(t[i], expected) << "entry " << i;
    }
    free_record(record);
  }
}

// Filling must not depend on logging: with the capture at level 0 the level 1 line is dropped, yet
// the table still has to be complete.
TEST(LutSetup, TablesFilledBelowInformationLevel) {
  framefeed_test::LogCapture log(0);
  ldr_loader loader{};
  cam_vca_lut *record = nullptr;
  ASSERT_EQ(ldr_lut_setup(&loader, &record, 1), 0);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(ldr_lut_table(record)[512], 4095);
  free_record(record);
}

}  // namespace
