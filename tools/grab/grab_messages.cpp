/*
 * Checks the command line's folder, sheet, device and resolution before a run, and words what went
 * wrong or came out differently afterwards. Library messages pass through tool_reporter, which
 * keeps the first error and forwards what the chosen level lets through. The state they share is
 * g_messages, guarded by its mutex. capture_library_messages installs the reporter,
 * library_messages_begin starts a fresh record before an attempt, and explain_create_failure then
 * reads that record.
 */
#include "grab_messages.hpp"

#include <logger.h>
#include <sys/stat.h>
#include <unistd.h>
#include <log_body.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include <framefeed/loader.h>

namespace grab {

// Checks the output folder before the device is opened: creates it when
// missing and refuses one that cannot be written.
std::string prepare_folder(const std::string &folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot create the output folder " + folder + ": " + ec.message();
  if (!std::filesystem::is_directory(folder, ec))
    return "the output folder " + folder + " is not a folder";
  // Creating a file in a folder takes both write and search permission.
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    return "cannot write to the output folder " + folder + ": " + std::strerror(errno);
  return {};
}

// The contact sheet must name a file in a folder that exists and can be
// written, so that a long run does not fail only at its end.
std::string check_sheet_path(const std::string &sheet) {
  std::error_code ec;
  if (std::filesystem::is_directory(sheet, ec))
    return "cannot write the contact sheet " + sheet + ": it is a folder; give a file name";
  std::filesystem::path parent = std::filesystem::path(sheet).parent_path();
  // A bare name such as sheet.png has an empty parent and means the current folder.
  if (parent.empty()) parent = ".";
  if (!std::filesystem::is_directory(parent, ec))
    return "cannot write the contact sheet " + sheet + ": " + parent.string() + " is not a folder";
  if (access(parent.c_str(), W_OK | X_OK) != 0)
    return "cannot write the contact sheet " + sheet + ": " + std::strerror(errno);
  return {};
}

std::string check_device_name(const std::string &device) {
  if (ldr_device_kind(device.c_str()) != 0) return {};
  return "unknown device " + device +
         ": camera devices are /dev/vca or /dev/vca_camera_0N (luma; camera N 0 to 3) and "
         "/dev/ycbcr... (luma and colour)";
}

// Leaves width and height untouched when it returns false. Text after the height is not examined
// here; resolution_refusal does that.
bool parse_resolution(const std::string &text, int &width, int &height) {
  std::int32_t w = 0, h = 0;
  if (!ldr_parse_res(text.c_str(), &w, &h) || w < 1 || h < 1) return false;
  width = w;
  height = h;
  return true;
}

namespace {

// What follows the height of a resolution that ldr_parse_res reads: the
// same two numbers and the one separator between them.
const char *after_height(const char *text) {
  // The text must already have passed ldr_parse_res: end + 1 steps over the separator without
  // looking at it. For "640x480!" the result points at "!".
  char *end = nullptr;
  (void)std::strtol(text, &end, 10);
  (void)std::strtol(end + 1, &end, 10);
  return end;
}

}  // namespace

std::string resolution_refusal(const std::string &text) {
  std::int32_t w = 0, h = 0;
  if (!ldr_parse_res(text.c_str(), &w, &h))
    return "resolution \"" + text + "\" is not WIDTHxHEIGHT (for example 640x480)";
  if (w < 1 || h < 1) return "resolution \"" + text + "\": width and height must be 1 or more";
  // The library reads no further than the height; the tool takes nothing
  // after it but the modifiers, so that a typing error is not taken silently.
  const std::string rest = after_height(text.c_str());
  // An empty rest passes, as do "!" and "@" in any order or number; "640x480p" is refused for its
  // "p".
  if (rest.find_first_not_of("!@") != std::string::npos)
    return "resolution \"" + text + "\": \"" + rest +
           "\" after the height is not a modifier (\"!\" prescaler and \"@\" pass-through, on "
           "/dev/vca)";
  return {};
}

namespace {

// What the reporter and the functions below share; the mutex covers every other field. shown and
// first_error describe the time since the last library_messages_begin, while shown_level and
// forward stay until the next capture.
struct Messages {
  std::mutex mutex;
  int shown_level = 0;
  logger_reporter_fn forward = nullptr;
  bool shown = false;
  std::string first_error;
};
Messages g_messages;

int tool_reporter(int level, const char *file, const char *function, int line, const char *format,
                  ...) __attribute__((format(printf, 5, 6)));

int tool_reporter(int level, const char *file, const char *function, int line, const char *format,
                  ...) {
  va_list ap;
  va_start(ap, format);
  // Formatted once, before the lock is taken, because the argument list can be read only once and
  // the text may be both kept and forwarded.
  const std::string body = framefeed_common::log_body(format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(g_messages.mutex);
  // Kept whether or not the message is shown, so a quiet run can still give the reason. Later
  // errors do not replace it.
  if (level <= -2 && g_messages.first_error.empty()) g_messages.first_error = body;
  if (level > g_messages.shown_level || !g_messages.forward) return 0;
  g_messages.shown = true;
  // The text goes through "%s" because it may itself contain per cent signs. The lock is held
  // during the call, so the forwarded reporter must not log through logger_reporter again.
  return g_messages.forward(level, file, function, line, "%s", body.c_str());
}

}  // namespace

void capture_library_messages(int shown_level) {
  std::lock_guard<std::mutex> lock(g_messages.mutex);
  g_messages.shown_level = shown_level;
  // On a repeated call the tool's reporter is already installed; storing it as forward would make
  // it call itself.
  if (logger_reporter != tool_reporter) {
    g_messages.forward = logger_reporter;
    logger_reporter = tool_reporter;
  }
  // Every message reaches the tool; the tool decides what is shown.
  logger_level = 1;
  if (shown_level < -2) logger_backtrace = 0;
}

// Quiet wins over verbose: -q gives -2, -qq and beyond give -3, -v gives 1. Without either flag
// the answer is the library's current level, so this has to run before capture_library_messages
// raises logger_level to 1.
int shown_level(int verbose, int quiet) {
  if (quiet) return std::max(-1 - quiet, -3);
  return verbose ? 1 : logger_level;
}

void library_messages_begin() {
  std::lock_guard<std::mutex> lock(g_messages.mutex);
  g_messages.shown = false;
  g_messages.first_error.clear();
}

bool library_messages_shown() {
  std::lock_guard<std::mutex> lock(g_messages.mutex);
  return g_messages.shown;
}

std::string library_first_error() {
  std::lock_guard<std::mutex> lock(g_messages.mutex);
  return g_messages.first_error;
}

std::string see_above() { return library_messages_shown() ? " (see the messages above)" : ""; }

namespace {

bool starts_with(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The driver's device node behind a camera device name: a VCA name's last
// character numbers the camera.
std::string device_node(const std::string &device) {
  if (ldr_device_kind(device.c_str()) != LDR_DEVICE_VCA) return device;
  // Only the long form has 18 characters: /dev/vca_camera_02 leads to /dev/cam2, while /dev/vca
  // falls back to /dev/cam0.
  const char last = device.size() == 18 ? device[17] : '0';
  return std::string("/dev/cam") + (last >= '0' && last <= '3' ? last : '0');
}

}  // namespace

// Chooses its wording by how the first recorded error begins, so library_messages_begin must have
// run before the attempt, or an older error would be explained instead.
std::string explain_create_failure(const std::string &device, const std::string &resolution,
                                   bool with_camera) {
  const std::string first = library_first_error();
  if (starts_with(first, "Failed to open device")) {
    const std::string node = device_node(device);
    struct stat st;
    if (!with_camera && stat(node.c_str(), &st) != 0 && errno == ENOENT)
      return "cannot open " + device +
             ": no camera driver (on a PC, preload libvcam.so: see README)";
    // "Failed to open device NAME: REASON"
    const std::size_t colon = first.rfind(": ");
    // Searching from the end keeps a colon inside the device name from cutting the reason short; a
    // message without ": " is used whole.
    const std::string why = colon == std::string::npos ? first : first.substr(colon + 2);
    return "cannot open " + device + (node != device ? " (" + node + ")" : "") + ": " + why;
  }
  if (starts_with(first, "Invalid resolution"))
    return device + " accepts neither " + resolution + " nor any doubling of it (" + first + ")";
  return "cannot open " + device + " at resolution " + resolution + ": " +
         (first.empty() ? "the library gave no reason" : first) + see_above();
}

std::string size_note(const ldr_info &info, const std::string &resolution) {
  int rw = 0, rh = 0;
  const int width = info.width;
  // Nothing is said when the resolution cannot be parsed or was met exactly. With a non-zero scale
  // there is a note even if the sizes agree.
  if (!parse_resolution(resolution, rw, rh) ||
      (rw == width && rh == info.height && info.scale == 0))
    return {};
  const std::string asked = " (asked " + std::to_string(rw) + "x" + std::to_string(rh);
  if (info.device != LDR_DEVICE_VCA) {
    if (info.scale > 0)
      return asked + ", scale " + std::to_string(info.scale) +
             ": the encoder refused it and took it " + "doubled " +
             (info.scale == 1 ? "once" : std::to_string(info.scale) + " times") + ")";
    return asked + ": the encoder delivers this size for it)";
  }
  // The order of these tests matters, as each relies on the ones before. Asked 640x480 and given
  // 640x360, the width matches and the height is explained; the last two answers are left for a
  // width larger than asked.
  if (width < rw) return asked + ": the sensor's size is the largest the VCA channel delivers)";
  if (width == rw) return asked + ": the height follows the sensor's aspect ratio)";
  if (info.prescaler) return asked + ": the nearest size the prescaler reaches)";
  return asked + ": the VCA channel delivers the sensor's size, its half, quarter, eighth or " +
         "sixteenth, the smallest at least as wide as asked; \"!\" adds the prescaler)";
}

}  // namespace grab
