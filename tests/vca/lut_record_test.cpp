// The allocations of ldr_lut_setup: on the camera (32-bit addresses) the
// record is exactly the 24-byte wire record, whose table word holds the
// table's address; where addresses are wider the full address follows it.
//
// This program defines malloc and calloc, which take the place of libc's for
// the whole process and note the size of every block they hand out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "framefeed/loader.h"
#include "loader_record.h"

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);

namespace {

struct noted_block {
  void *at;
  size_t size;
};
constexpr int kNoted = 256;
noted_block g_noted[kNoted];
std::atomic<int> g_count{0};
std::atomic<bool> g_noting{false};

void note(void *p, size_t size) {
  if (!p || !g_noting.load(std::memory_order_relaxed)) return;
  const int i = g_count.fetch_add(1);
  if (i < kNoted) g_noted[i] = {p, size};
}

size_t noted_size(const void *p) {
  for (int i = g_count.load() - 1; i >= 0; --i)
    if (g_noted[i].at == p) return g_noted[i].size;
  return 0;
}

}  // namespace

extern "C" void *malloc(size_t size) {
  void *p = __libc_malloc(size);
  note(p, size);
  return p;
}

// The compiler may turn a malloc that is cleared at once into calloc.
extern "C" void *calloc(size_t count, size_t size) {
  void *p = __libc_calloc(count, size);
  note(p, count * size);
  return p;
}

namespace {

TEST(LutRecord, AllocatesTheWireRecordAndCarriesTheAddress) {
  ldr_loader loader{};
  loader.source_id = 1u << 8;
  cam_vca_lut *record = nullptr;
  g_count = 0;
  g_noting = true;
  const int result = ldr_lut_setup(&loader, &record, 1);
  g_noting = false;
  ASSERT_EQ(result, 0);
  ASSERT_NE(record, nullptr);
  uint16_t *table = ldr_lut_table(record);
  EXPECT_EQ(noted_size(table), 1026u);
  EXPECT_EQ(record->table, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table)));
  EXPECT_EQ(table[512], 4095);
  if (sizeof(void *) == 4) {
    EXPECT_EQ(noted_size(record), 24u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table), record->table);
  } else {
    EXPECT_EQ(noted_size(record), 24u + sizeof(void *));
  }
  std::free(table);
  std::free(record);
}

}  // namespace
