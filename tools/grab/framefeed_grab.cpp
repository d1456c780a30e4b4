// framefeed-grab: grabs frames from a camera device into image files and
// reports what the camera delivered.
//
// On development builds the tool is linked with the virtual camera, whose
// scene it can set (--scene); on the camera it reaches the real driver. The
// virtual camera's functions are weak references: without the virtual camera
// they are null, and --scene is refused.

#include <logger.h>
#include <signal.h>
#include <unistd.h>
#include <vcam.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <framefeed/framefeed.hpp>

#include "grab_support.hpp"

#pragma weak vcam_set_scene_image
#pragma weak vcam_set_scene_pattern

namespace {

volatile sig_atomic_t g_interrupted = 0;
// The loader whose wait a Ctrl-C ends; set before the handler is installed.
std::atomic<ldr_loader *> g_waking{nullptr};
static_assert(std::atomic<ldr_loader *>::is_always_lock_free, "used in a signal handler");

extern "C" void on_sigint(int) {
  g_interrupted = 1;
  if (ldr_loader *loader = g_waking.load()) ldr_wake(loader);
}

// The first Ctrl-C ends the run: it wakes the load that waits for a frame,
// which returns at once without one; frames already loaded are saved and
// released like every other. SA_RESETHAND: a second Ctrl-C ends the process
// at once (the kernel then takes the device and its buffers back).
void install_sigint() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
}

bool has_prefix(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

int fail(const std::string &explanation) {
  std::cerr << "framefeed-grab: " << explanation << "\n";
  return 1;
}

struct Options {
  std::string device = "/dev/vca";
  std::string resolution = "640x480";
  bool colour = false;
  int frames = 30;
  std::string output = "./frames";
  std::string format = "png";
  std::string sheet;
  std::string scene;
  std::string report = "auto";
  int verbose = 0;
  int quiet = 0;
  int timeout_ms = 2000;  // 0: no limit
};

std::string frame_path(const Options &o, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04d.%s", index, o.format.c_str());
  return (std::filesystem::path(o.output) / name).string();
}

// Checks the output folder before the device is opened: creates it when
// missing and refuses one that cannot be written.
std::string prepare_folder(const std::string &folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot create the output folder " + folder + ": " + ec.message();
  if (!std::filesystem::is_directory(folder, ec))
    return "the output folder " + folder + " is not a folder";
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
  if (parent.empty()) parent = ".";
  if (!std::filesystem::is_directory(parent, ec))
    return "cannot write the contact sheet " + sheet + ": " + parent.string() + " is not a folder";
  if (access(parent.c_str(), W_OK | X_OK) != 0)
    return "cannot write the contact sheet " + sheet + ": " + std::strerror(errno);
  return {};
}

std::string explain_create_failure(const Options &o) {
  if (!has_prefix(o.device, "/dev/vca") && !has_prefix(o.device, "/dev/ycbcr"))
    return "unknown device " + o.device +
           ": camera devices are /dev/vca (luma) and /dev/ycbcr... (luma and colour)";
  int32_t w = 0, h = 0;
  if (!ldr_parse_res(o.resolution.c_str(), &w, &h))
    return "resolution \"" + o.resolution + "\" is not WIDTHxHEIGHT (e.g. 640x480)";
  return "cannot open " + o.device + " at resolution " + o.resolution +
         " (the device or the resolution was refused; see the messages above)";
}

int run(const Options &o) {
  // Verbosity: a message is reported when its level is at most logger_level
  // (1 information, 0 and -1 warnings, -2 errors): -v reports everything,
  // -q errors only, -qq nothing. Without either the library's default (or
  // LOGGER_LEVEL) stays.
  if (o.quiet)
    logger_level = std::max(-1 - o.quiet, -3);
  else if (o.verbose)
    logger_level = 1;

  if (o.colour && o.format == "pgm")
    return fail("--colour needs --format png: PGM files hold luma only");
  if (o.colour && !has_prefix(o.device, "/dev/ycbcr"))
    return fail("--colour needs a /dev/ycbcr device: " + o.device + " delivers luma only");

  if (!o.scene.empty()) {
    if (!vcam_set_scene_pattern || !vcam_set_scene_image)
      return fail("--scene needs the virtual camera, which this program does not have");
    if (o.scene == "pattern")
      vcam_set_scene_pattern();
    else if (vcam_set_scene_image(o.scene.c_str()) != 0)
      return fail("cannot read the scene image " + o.scene + " (PNG, PGM or PPM)");
  }

  if (std::string why = prepare_folder(o.output); !why.empty()) return fail(why);
  if (!o.sheet.empty())
    if (std::string why = check_sheet_path(o.sheet); !why.empty()) return fail(why);

  auto library = framefeed::Library::open();
  if (!library) return fail(library.error());
  auto loader = framefeed::Loader::create(*library, o.device, o.resolution, o.colour);
  if (!loader) return fail(explain_create_failure(o));

  g_waking = loader->get();
  install_sigint();
  const bool tty = o.report == "bar" || (o.report == "auto" && isatty(STDOUT_FILENO) == 1);
  std::printf("grabbing %d frame%s from %s at %s into %s\n", o.frames, o.frames == 1 ? "" : "s",
              o.device.c_str(), o.resolution.c_str(), o.output.c_str());
  std::fflush(stdout);

  grab::FrameStats stats;
  std::optional<grab::ContactSheet> sheet;
  int status = 0;
  // An explanation starts on a line of its own, not on the progress bar.
  const auto fail_frame = [&](const std::string &why) {
    if (tty && stats.frames() > 0) std::printf("\n");
    std::fflush(stdout);
    return fail(why);
  };
  for (int i = 0; i < o.frames && !g_interrupted; ++i) {
    auto frame = loader->load(std::chrono::milliseconds(o.timeout_ms > 0 ? o.timeout_ms : -1));
    if (!frame && frame.woken()) break;  // Ctrl-C
    if (!frame && frame.timed_out()) {
      status = fail_frame("frame " + std::to_string(i) + ": " + frame.error() +
                          "; the camera delivers nothing (--timeout sets the wait)");
      break;
    }
    if (!frame) {
      status = fail_frame("frame " + std::to_string(i) + ": " + frame.error() +
                          " (see the messages above)");
      break;
    }
    const framefeed::PlaneView luma = frame->luma();
    framefeed::PlaneView planes[3] = {luma, {}, {}};
    int channels = 1;
    std::optional<framefeed::RgbPlanes> rgb;
    if (o.colour) {
      auto converted = framefeed::to_rgb(*frame);
      if (!converted) {
        status = fail_frame("frame " + std::to_string(i) + ": " + converted.error());
        break;
      }
      rgb = std::move(*converted);
      planes[0] = rgb->r.view();
      planes[1] = rgb->g.view();
      planes[2] = rgb->b.view();
      channels = 3;
    }

    const std::string path = frame_path(o, i);
    std::string why;
    if (o.format == "pgm")
      why = grab::write_pgm(path, luma);
    else if (channels == 3)
      why = grab::write_png_rgb(path, planes[0], planes[1], planes[2]);
    else
      why = grab::write_png_gray(path, luma);
    if (!why.empty()) {
      status = fail_frame(why);
      break;
    }

    if (!o.sheet.empty()) {
      if (!sheet) sheet.emplace(o.frames, frame->width(), frame->height(), channels);
      sheet->add(planes);
    }

    const std::int64_t interval = stats.add(frame->timestamp_ns());
    if (tty) {
      std::printf("\r%s", grab::progress_bar(i + 1, o.frames, 40).c_str());
    } else {
      std::printf("frame %d  %dx%d  stride %d  %s  interval %s", i, frame->width(), frame->height(),
                  frame->stride(), grab::iso8601_utc(frame->timestamp_ns()).c_str(),
                  i == 0 ? "-" : grab::milliseconds(interval).c_str());
      if (frame->scale() != 0) std::printf("  scale %d", frame->scale());
      std::printf("\n");
    }
    std::fflush(stdout);
  }  // each frame gives its planes back at the end of its pass

  if (tty && stats.frames() > 0) std::printf("\n");
  if (sheet && stats.frames() > 0) {
    if (std::string why = sheet->write(o.sheet); !why.empty() && status == 0) status = fail(why);
  }
  std::printf("%s%s\n", g_interrupted ? "interrupted: " : "", stats.summary().c_str());
  std::fflush(stdout);
  if (status == 0 && g_interrupted) status = 130;
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  CLI::App app{"Grabs frames from a framefeed camera device into image files."};
  app.add_option("-d,--device", o.device, "Camera device: /dev/vca or /dev/ycbcr...")
      ->capture_default_str();
  app.add_option("-r,--resolution", o.resolution,
                 "WIDTHxHEIGHT; on /dev/vca \"!\" enables the prescaler, \"@\" passes driver "
                 "buffers")
      ->capture_default_str();
  app.add_flag("-c,--colour,--color", o.colour,
               "Colour frames (YCbCr devices), written as RGB PNG");
  app.add_option("-n,--frames", o.frames, "Number of frames")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  app.add_option("-o,--output", o.output, "Output folder (created when missing)")
      ->capture_default_str();
  app.add_option("-f,--format", o.format, "Image format: png (luma or colour) or pgm (luma)")
      ->capture_default_str()
      ->check(CLI::IsMember({"png", "pgm"}));
  app.add_option("-s,--contact-sheet", o.sheet,
                 "Also write one PNG with the frames in a grid (the first 256 frames)");
  app.add_option("--scene", o.scene,
                 "Virtual camera only: \"pattern\" (moving test pattern) or a still PNG/PGM/PPM");
  app.add_option("--report", o.report,
                 "Per frame: \"lines\" (one line each), \"bar\" (progress bar) or \"auto\" "
                 "(the bar on a terminal)")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "lines", "bar"}))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--timeout", o.timeout_ms,
                 "Longest wait for a frame in milliseconds, 0 for no limit; a camera silent that "
                 "long ends the run")
      ->capture_default_str()
      ->check(CLI::Range(0, 86400000));
  app.add_flag("-v,--verbose", o.verbose, "More library messages (information)");
  app.add_flag("-q,--quiet", o.quiet, "Fewer library messages: -q errors only, -qq none");
  CLI11_PARSE(app, argc, argv);
  return run(o);
}
