// framefeed-grab: the checks made before a device is opened, the library's
// messages, and the tool's own explanation of each refusal.
#pragma once

#include <string>

#include <framefeed/loader.h>

namespace grab {

// The output folder: created when missing; empty when it can be written to,
// else the reason.
std::string prepare_folder(const std::string &folder);

// Empty when the contact sheet can be written where it is named, else why.
std::string check_sheet_path(const std::string &sheet);

// Empty when the library would take the name, else the reason in one line.
std::string check_device_name(const std::string &device);

// Width and height of a resolution text; false when it is not WIDTHxHEIGHT
// with both numbers positive.
bool parse_resolution(const std::string &text, int &width, int &height);
// Empty when the tool takes the resolution text, else why: WIDTHxHEIGHT with
// both numbers positive, followed by nothing but the modifiers "!" and "@".
std::string resolution_refusal(const std::string &text);

// The library's messages go through the tool: each is kept, and shown on
// standard error when its level is at most shown_level (1 information, 0
// and -1 warnings, -2 errors; -3 shows nothing).
void capture_library_messages(int shown_level);
// The shown_level of the options -v and -q (each a count): -v shows
// everything, -q errors only, -qq nothing; without either the library's
// default (or LOGGER_LEVEL) stays. Read before capture_library_messages.
int shown_level(int verbose, int quiet);
// Since the last call: was anything shown, and the first error (or "").
void library_messages_begin();
bool library_messages_shown();
std::string library_first_error();

// " (see the messages above)" when the library showed any, else "".
std::string see_above();

// Why the loader for device at resolution could not be created.
// with_camera: the virtual camera is part of this program.
std::string explain_create_failure(const std::string &device, const std::string &resolution,
                                   bool with_camera);

// What the header line adds when the size that the loader delivers (info)
// is not the one asked for, e.g. " (asked 641x481; ...)"; "" when they agree.
std::string size_note(const ldr_info &info, const std::string &resolution);

}  // namespace grab
