// A loader record as ldr_create hands it to a back end before set-up:
// zero-filled, no descriptor, the slots of its device kind. For tests that
// drive a back end's set-up directly.
//
// The one way tests reach the loader's private record: tests that look
// inside a loader (its descriptor, parameters, back-end slots and groups)
// or call a back end on a record of their own need its layout, which the
// public header keeps opaque. Link framefeed_loader_internal to include it.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "ldr_brisel5.h"

namespace framefeed_test {

inline ldr_loader *fresh_record(uint32_t kind) {
  auto *l = static_cast<ldr_loader *>(std::calloc(1, sizeof(ldr_loader)));
  if (!l) return nullptr;
  l->fd = -1;
  l->device_kind = kind;
  if (kind == LDR_DEVICE_VCA) {
    l->init_device = ldr_init_vca_device;
    l->decode = ldr_decode_vca;
    l->terminate_request = ldr_terminate_request_vca;
  } else {
    l->init_device = ldr_init_ycbcr_device;
    l->decode = ldr_decode_ycbcr;
    l->terminate_request = ldr_terminate_request_ycbcr;
  }
  return l;
}

}  // namespace framefeed_test
