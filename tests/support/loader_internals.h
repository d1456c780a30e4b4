// The loader's internal pieces that tests and benchmarks exercise on their
// own, below the public functions: the message macro (its line format and
// levels) and the YCbCr unpacking routines (every variant against the plain
// one, at widths and addresses a whole load would not reach). Neither is part
// of the library's interface, so tests and benchmarks reach them through this
// one header, as they reach the loader record through loader_record.h.
#pragma once

#include "ldr_log.h"
#include "ldr_ycbcr_unpack.h"
