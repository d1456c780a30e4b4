/*
 * Routes the library's log messages into the GStreamer log and lets the element fetch the failure
 * reason, both through one shared trap that must be installed first.
 */
#include "ffsrc_reasons.h"

#include <reason_trap.hpp>

namespace {

GstDebugCategory *g_category = nullptr;

// Every message of the library goes to the element's debug category too.
struct Plugin {
  static void on_message(int level, const char *file, const char *function, int line,
                         const std::string &body) {
    // Levels of -2 and below become errors, -1 and 0 warnings, and 1 upwards info.
    const GstDebugLevel gst_level = level <= -2  ? GST_LEVEL_ERROR
                                    : level <= 0 ? GST_LEVEL_WARNING
                                                 : GST_LEVEL_INFO;
    GST_CAT_LEVEL_LOG(g_category, gst_level, nullptr, "%s:%d %s: %s", file ? file : "?", line,
                      function ? function : "?", body.c_str());
  }
};
using Trap = framefeed_common::ReasonTrap<Plugin>;

}  // namespace

void ffsrc_reasons_install(GstDebugCategory *category) {
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    // Set before the trap goes in, because a message may arrive at once and on_message logs to
    // this category.
    g_category = category;
    Trap::install();
    g_once_init_leave(&once, 1);
  }
}

void ffsrc_reasons_begin() { Trap::begin(); }

std::string ffsrc_reason(const char *fallback) { return Trap::reason_or(fallback); }
