// The loader's internal piece that tests exercise on their own, below the
// public functions: the message macro (its line format and levels). It is
// not part of the library's interface, so tests reach it through this one
// header, as they reach the loader record through loader_record.h.
#pragma once

#include "ldr_log.h"
