// The library's own reason for a failure, for the messages of the exceptions.
//
// The library reports through the platform's logging library. The module puts
// its reporter in front of the reporter the process had: every message still
// reaches that one, and the first error logged on the calling thread since
// reasons_begin() is kept for the exception that follows.
#pragma once

#include <string>

namespace ffpy {

// Installs the reporter once per process.
void reasons_install();

// Starts collecting the calling thread's reasons afresh.
void reasons_begin();

// The first error logged on this thread since reasons_begin(), or fallback.
std::string reason_or(const std::string &fallback);

}  // namespace ffpy
