// The loader's private record, for the tests that look inside it: the back
// ends' set-up, requests and teardown are driven on a record directly, and
// what they leave in it (descriptor, mappings, handles) is what they are
// checked by. The record is no part of the library's interface, so tests
// reach it through this one header and nowhere else.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "ldr_brisel5.h"

namespace framefeed_test {

// A record as ldr_create hands it to a back end before set-up: zero-filled,
// no descriptor, the slots of its device kind.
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
