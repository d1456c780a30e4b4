#include "reasons.hpp"

#include <reason_trap.hpp>

#include <mutex>

namespace ffpy {
namespace {

// The module only keeps the reasons: the messages go on as they were.
struct Module {
  static void on_message(int, const char *, const char *, int, const std::string &) {}
};
using Trap = framefeed_common::ReasonTrap<Module>;

}  // namespace

void reasons_install() {
  static std::once_flag once;
  std::call_once(once, [] { Trap::install(); });
}

void reasons_begin() { Trap::begin(); }

std::string reason_or(const std::string &fallback) { return Trap::reason_or(fallback); }

}  // namespace ffpy
