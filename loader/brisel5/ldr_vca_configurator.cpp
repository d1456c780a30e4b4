// Lookup tables of the VCA channel: 513 entries of 12 bits, and the record
// that CAM_IOC_VCA_LUT loads them from.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ldr_brisel5.h"
#include "ldr_log.h"

namespace {

enum : int32_t { VCA_LUT_UNITY = 1, VCA_LUT_INVERS = 2, VCA_LUT_CLEAR = 3 };

constexpr uint16_t kLutMax = 4095;

static_assert(!LDR_LUT_ADDRESS_IN_WIRE || sizeof(ldr_lut_block) == sizeof(cam_vca_lut),
              "on the camera the record is the wire record alone");

}  // namespace

// Fills a new table and record for kind and hands the record to the caller
// (on a refused kind too): 0 when it may be sent to the driver, else -1.
// See ldr_lut_block for how the record carries the table's address.
extern "C" int ldr_lut_setup(ldr_loader *loader, cam_vca_lut **record_out, int32_t kind) {
  if (!loader || !record_out) return -1;
  auto *table = static_cast<uint16_t *>(std::malloc(CAM_VCA_LUT_BYTES));
  if (!table) return -1;
  std::memset(table, 0, CAM_VCA_LUT_BYTES);
  auto *block = static_cast<ldr_lut_block *>(std::malloc(sizeof(ldr_lut_block)));
  if (!block) {
    std::free(table);
    return -1;
  }
#if !LDR_LUT_ADDRESS_IN_WIRE
  block->table = table;
#endif
  cam_vca_lut *record = &block->wire;
  *record_out = record;
  record->word0 = 3;
  record->source_id = loader->source_id;
  record->size = CAM_VCA_LUT_BYTES;
  record->table = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table));
  record->word16 = 1;
  record->word20 = 0;

  switch (kind) {
    case VCA_LUT_UNITY:
      LDR_LOG(LDR_LOG_INFO, "ldr_lut_setup", "LUT VCA_LUT_UNITY");
      for (int i = 0; i < CAM_VCA_LUT_ENTRIES - 1; ++i) table[i] = static_cast<uint16_t>(8 * i);
      table[CAM_VCA_LUT_ENTRIES - 1] = kLutMax;
      return 0;
    case VCA_LUT_INVERS:
      LDR_LOG(LDR_LOG_INFO, "ldr_lut_setup", "LUT VCA_LUT_INVERS");
      for (int i = 0; i < CAM_VCA_LUT_ENTRIES - 1; ++i)
        table[i] = static_cast<uint16_t>(kLutMax - 8 * i);
      table[CAM_VCA_LUT_ENTRIES - 1] = 0;
      return 0;
    case VCA_LUT_CLEAR:
      LDR_LOG(LDR_LOG_INFO, "ldr_lut_setup", "LUT VCA_LUT_CLEAR");
      return 0;
    case 0:
      LDR_LOG(LDR_LOG_ERROR, "ldr_lut_setup", "No lut should be created");
      return -1;
    default:
      LDR_LOG(LDR_LOG_ERROR, "ldr_lut_setup", "Illegal LUT");
      return -1;
  }
}
