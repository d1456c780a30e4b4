// The library's own reasons for a failure, for the element's error messages.
//
// The library reports through the platform's logging library. The plugin
// puts its reporter in front of whatever reporter the process had: every
// message still reaches that one, goes to the GStreamer debug log as well,
// and the first error of the calling thread since ffsrc_reasons_begin() is
// kept for the error message that follows.
#pragma once

#include <gst/gst.h>

#include <string>

// Installs the reporter once per process (the plugin is never unloaded).
void ffsrc_reasons_install(GstDebugCategory *category);

// Starts collecting the calling thread's reasons afresh.
void ffsrc_reasons_begin();

// The first error logged on this thread since ffsrc_reasons_begin(), or
// fallback when there was none.
std::string ffsrc_reason(const char *fallback);
