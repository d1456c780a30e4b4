// framefeed-grab: grabs frames from a camera device into image files, or one
// YUV4MPEG2 stream, and reports what the camera delivered.
//
// The capture thread only loads frames, notes their times and hands them to
// writer threads through a bounded queue; converting and encoding happen
// there, so that the camera is asked for its next frame at once.
//
// On development builds the tool is linked with the virtual camera, whose
// scene it can set (--scene); on the camera it reaches the real driver. The
// virtual camera's functions are weak references: without the virtual camera
// they are null, and --scene is refused.

#include <logger.h>
#include <signal.h>
#include <unistd.h>
#include <vcam.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <framefeed/framefeed.hpp>

#include "grab_images.hpp"
#include "grab_messages.hpp"
#include "grab_options.hpp"
#include "grab_report.hpp"
#include "grab_support.hpp"
#include "grab_writer.hpp"
#include "grab_y4m.hpp"

#pragma weak vcam_set_scene_image
#pragma weak vcam_load_scene
#pragma weak vcam_set_scene_fit
#pragma weak vcam_set_scene_pattern
#pragma weak vcam_get_rate

namespace {

volatile sig_atomic_t g_interrupted = 0;
// The loader whose wait a Ctrl-C ends; set before the handler is installed.
std::atomic<ldr_loader *> g_waking{nullptr};
static_assert(std::atomic<ldr_loader *>::is_always_lock_free, "used in a signal handler");

extern "C" void on_sigint(int sig) {
  g_interrupted = sig;
  if (ldr_loader *loader = g_waking.load()) ldr_wake(loader);
}

// Points the handler at a loader for as long as this lives. Declared after
// the loader, so that a signal during or after its deletion finds nothing to
// wake rather than a freed record (and a descriptor number reused since).
class WakeTarget {
 public:
  explicit WakeTarget(ldr_loader *loader) { g_waking = loader; }
  ~WakeTarget() { g_waking = nullptr; }
  WakeTarget(const WakeTarget &) = delete;
  WakeTarget &operator=(const WakeTarget &) = delete;
};

// The first Ctrl-C (or SIGTERM, SIGHUP) ends the run: it wakes the load that
// waits for a frame, which returns at once without one; frames already loaded
// are saved and released like every other, so no half-written file is left.
// SA_RESETHAND: a second one ends the process at once (the kernel then takes
// the device and its buffers back).
void install_sigint() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool has_prefix(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool with_virtual_camera() {
  return vcam_set_scene_pattern && vcam_set_scene_image && vcam_load_scene && vcam_set_scene_fit;
}

int fail(const std::string &explanation) {
  std::cerr << "framefeed-grab: " << explanation << "\n";
  return 1;
}

bool is_ycbcr(const std::string &device) {
  return ldr_device_kind(device.c_str()) == LDR_DEVICE_YCBCR;
}

// prefix: "" for a run on one device, else the device's ("vca-").
std::string frame_path(const grab::Options &o, const std::string &prefix, int index) {
  if (o.format == "y4m") return o.output;
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04d.%s", index, o.format.c_str());
  return (std::filesystem::path(o.output) / (prefix + name)).string();
}

// The device in file names: "/dev/vca_camera_01" gives "vca_camera_01-".
std::string file_prefix(const std::string &device) {
  std::string tag = has_prefix(device, "/dev/") ? device.substr(5) : device;
  std::replace(tag.begin(), tag.end(), '/', '_');
  return tag + "-";
}

// One device of the run and what it delivered.
struct Stream {
  std::string device;
  std::string prefix;  // of its file names
  framefeed::Loader loader;
  grab::CaptureStats stats;
  std::string size_text;
  int taken = 0;
  Stream(std::string dev, std::string pre, framefeed::Loader l)
      : device(std::move(dev)), prefix(std::move(pre)), loader(std::move(l)) {}
};

// The camera's frame interval for a stream without a measured rate: as
// given, else the virtual camera's rate (VCAM_RATE, 30 by default), else 30
// frames/s; 0 for a rate of 0.
std::int64_t nominal_interval_ns(const grab::Options &o) {
  double rate = 30.0;
  if (o.camera_rate >= 0) {
    rate = o.camera_rate;
  } else if (vcam_get_rate) {
    rate = vcam_get_rate();
  }
  return rate > 0 ? static_cast<std::int64_t>(std::llround(1e9 / rate)) : 0;
}

// Turns a job into its file or the stream's next frame (and its tile of the
// contact sheet); runs on a writer thread.
grab::Written write_job(const grab::Options &o, grab::ContactSheet *sheet, grab::Y4mStream *stream,
                        grab::Job &job) {
  if (stream) {
    if (sheet && !o.colour) sheet->add(job.index, &job.luma);
    if (!o.colour) return stream->add(&job.luma, job.capture_ns);
    const framefeed::PlaneView planes[3] = {job.frame.luma(), job.frame.cb(), job.frame.cr()};
    if (sheet) {
      auto rgb = framefeed::to_rgb(job.frame);
      if (!rgb) return {"frame " + std::to_string(job.index) + ": " + rgb.error()};
      const framefeed::PlaneView tiles[3] = {rgb->r.view(), rgb->g.view(), rgb->b.view()};
      sheet->add(job.index, tiles);
    }
    return stream->add(planes, job.capture_ns);
  }
  if (job.frame.has_colour()) {
    auto rgb = framefeed::to_rgb(job.frame);
    if (!rgb) return {"frame " + std::to_string(job.index) + ": " + rgb.error()};
    const framefeed::PlaneView planes[3] = {rgb->r.view(), rgb->g.view(), rgb->b.view()};
    if (sheet) sheet->add(job.index, planes);
    return grab::write_png_rgb(job.path, planes[0], planes[1], planes[2], o.png_level);
  }
  if (sheet) sheet->add(job.index, &job.luma);
  if (o.format == "pgm") return grab::write_pgm(job.path, job.luma);
  return grab::write_png_gray(job.path, job.luma, o.png_level);
}

// Fills a job with frame: copied frames travel with it, pass-through frames
// are copied and given back to the driver here.
void fill_job(grab::Job &job, framefeed::Frame &&frame) {
  if (!frame.pass_through()) {
    job.frame = std::move(frame);
    job.luma = job.frame.luma();
    return;
  }
  const framefeed::PlaneView luma = frame.luma();
  const std::size_t w = static_cast<std::size_t>(luma.width);
  job.pixels.resize(w * static_cast<std::size_t>(luma.height));
  for (int y = 0; y < luma.height; ++y) std::memcpy(job.pixels.data() + y * w, luma.row(y), w);
  job.luma = {job.pixels.data(), luma.width, luma.height, luma.width};
  frame.release();
}

// The checks of the command line that need no device.
std::string refusal(const grab::Options &o) {
  const std::vector<std::string> &devs = o.devices;
  if (o.colour && o.format == "pgm") return "--colour needs --format png: PGM files hold luma only";
  for (std::size_t i = 0; i < devs.size(); ++i) {
    if (std::string why = grab::check_device_name(devs[i]); !why.empty()) return why;
    if (std::find(devs.begin(), devs.begin() + static_cast<std::ptrdiff_t>(i), devs[i]) !=
        devs.begin() + static_cast<std::ptrdiff_t>(i))
      return "--device " + devs[i] + " is given twice";
  }
  // With several devices, colour is for the encoder's among them.
  if (o.colour &&
      std::none_of(devs.begin(), devs.end(), [](const std::string &d) { return is_ycbcr(d); }))
    return "--colour needs a /dev/ycbcr device: " + devs.front() + " delivers luma only";
  if (devs.size() > 1 && !o.sheet.empty())
    return "--contact-sheet takes one device, not " + std::to_string(devs.size());
  if (devs.size() > 1 && o.format == "y4m")
    return "--format y4m takes one device, not " + std::to_string(devs.size());
  return grab::resolution_refusal(o.resolution);
}

int run(const grab::Options &o) {
  // Verbosity: a library message is shown when its level is at most the
  // threshold (1 information, 0 and -1 warnings, -2 errors): -v shows
  // everything, -q errors only, -qq nothing. Without either the library's
  // default (or LOGGER_LEVEL) stays.
  int shown = logger_level;
  if (o.quiet)
    shown = std::max(-1 - o.quiet, -3);
  else if (o.verbose)
    shown = 1;
  grab::capture_library_messages(shown);

  if (std::string why = refusal(o); !why.empty()) return fail(why);

  const bool y4m = o.format == "y4m";
  if (o.output == "-" && !y4m) return fail("-o - (standard output) needs --format y4m");
  if (!o.scene.empty() || !o.scene_fit.empty()) {
    if (!with_virtual_camera())
      return fail("--scene needs the virtual camera, which this program does not have");
    char why[512] = "";
    if (o.scene == "pattern")
      vcam_set_scene_pattern();
    else if (!o.scene.empty() && vcam_load_scene(o.scene.c_str(), why, sizeof why) != 0)
      return fail(std::string("cannot play the scene ") + why);
    if (!o.scene_fit.empty())
      vcam_set_scene_fit(o.scene_fit == "stretch" ? VCAM_FIT_STRETCH : VCAM_FIT_CROP);
  }

  // The stream's rate: as given, else measured, else the nominal rate.
  std::optional<grab::Y4mStream> stream;
  if (y4m) {
    const std::int64_t nominal = nominal_interval_ns(o);
    stream.emplace(o.output, o.colour, o.camera_rate, nominal > 0 ? 1e9 / nominal : 30.0);
    if (std::string why = stream->open(); !why.empty()) return fail(why);
    // A reader that goes away, a file beyond its size limit: the write fails
    // and the run ends with the reason, instead of a signal ending it.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
  } else if (std::string why = grab::prepare_folder(o.output); !why.empty()) {
    return fail(why);
  }
  if (!o.sheet.empty())
    if (std::string why = grab::check_sheet_path(o.sheet); !why.empty()) return fail(why);

  grab::library_messages_begin();
  auto library = framefeed::Library::open();
  if (!library) return fail(library.error() + grab::see_above());
  const bool several = o.devices.size() > 1;
  std::vector<std::unique_ptr<Stream>> streams;
  for (const std::string &device : o.devices) {
    const bool colour = o.colour && is_ycbcr(device);
    auto loader = framefeed::Loader::create(*library, device, o.resolution, colour);
    if (!loader)
      return fail(grab::explain_create_failure(device, o.resolution, with_virtual_camera()));
    streams.push_back(
        std::make_unique<Stream>(device, several ? file_prefix(device) : "", std::move(*loader)));
  }

  // One wake ends the wait for any of them.
  const WakeTarget wake_target(streams.front()->loader.get());
  install_sigint();
  // Frames on standard output: every line of the tool goes to standard error.
  std::FILE *lines = o.output == "-" ? stderr : stdout;
  const int total = o.frames * static_cast<int>(streams.size());
  grab::Report report(grab::Report::mode_of(o.report, isatty(fileno(lines)) == 1), total, lines);
  std::optional<grab::ContactSheet> sheet;
  // One stream is written in order, by one thread.
  const int writers = y4m ? 1 : o.writers;
  grab::WriterPool pool(writers, 2 * writers, [&](grab::Job &job) {
    return write_job(o, sheet ? &*sheet : nullptr, stream ? &*stream : nullptr, job);
  });
  int status = 0, queue_waits = 0;
  const auto fail_run = [&](const std::string &why) {
    report.interrupt_line();
    status = fail(why);
  };
  const auto frame_name = [&](const Stream &st) {
    return "frame " + std::to_string(st.taken) + (several ? " of " + st.device : "");
  };

  // Hands one frame to the writers; false ends the run.
  const auto take = [&](Stream &st, framefeed::Frame &&frame) {
    const int i = st.taken++;
    if (i == 0) {
      const std::string note = grab::size_note(st.loader.info(), o.resolution);
      st.size_text = std::to_string(frame.width()) + "x" + std::to_string(frame.height());
      if (o.exact && !note.empty()) {
        fail_run("--exact: " + st.device + " delivers " + st.size_text + note);
        return false;
      }
      report.header(o.frames, st.device, st.size_text + note, stream ? stream->name() : o.output);
      if (!o.sheet.empty())
        sheet.emplace(o.frames, frame.width(), frame.height(), frame.has_colour() ? 3 : 1);
    }
    // Missed frames and the delay as the library counted them.
    const ldr_frame_meta &meta = frame.info();
    const grab::CaptureStats::Frame seen =
        st.stats.add(meta.timestamp, meta.delivered_ns, meta.missed);
    grab::FrameLine line{i,
                         frame.width(),
                         frame.height(),
                         frame.stride(),
                         frame.scale(),
                         frame.timestamp_ns(),
                         seen.interval,
                         static_cast<int>(meta.missed),
                         meta.sequence,
                         static_cast<std::int64_t>(meta.delivered_ns - meta.timestamp),
                         frame_path(o, st.prefix, i),
                         false,
                         several ? st.device : ""};
    grab::Job job;
    job.index = i;
    job.path = line.path;
    job.capture_ns = frame.timestamp_ns();
    fill_job(job, std::move(frame));
    const grab::WriterPool::Push pushed = pool.push(job, !o.drop);
    if (pushed == grab::WriterPool::Push::failed) return false;  // told below
    if (pushed == grab::WriterPool::Push::full) {
      line.dropped = true;
      st.stats.dropped();
    }
    if (pushed == grab::WriterPool::Push::waited || pushed == grab::WriterPool::Push::full) {
      if (queue_waits++ == 0)
        report.notice(pushed == grab::WriterPool::Push::full
                          ? "writing falls behind the camera: frames are dropped while the queue "
                            "is full"
                          : std::string("writing falls behind the camera: the queue is full, "
                                        "and frames are missed while the tool waits (--drop "
                                        "skips frames instead") +
                                (y4m ? ")" : "; --png-level 0 or more --writers write faster)"));
    }
    report.frame(line);
    return true;
  };  // a dropped frame gives its planes back with its job, at the end of its pass

  // The devices still short of their frames; one wait for all of them.
  std::vector<Stream *> active;
  for (auto &st : streams) active.push_back(st.get());
  const std::chrono::milliseconds limit(o.timeout_ms > 0 ? o.timeout_ms : -1);
  while (!active.empty() && !g_interrupted) {
    grab::library_messages_begin();
    std::vector<framefeed::Loader *> loaders;
    for (Stream *st : active) loaders.push_back(&st->loader);
    auto got = framefeed::load_any(loaders, limit);
    if (!got && got.woken()) break;  // Ctrl-C
    if (!got && got.timed_out()) {
      fail_run((several
                    ? std::string("no frame from ") + std::to_string(active.size()) +
                          " devices within " + std::to_string(o.timeout_ms) + " ms"
                    : frame_name(*active.front()) + ": no frame from " + active.front()->device +
                          " within " + std::to_string(o.timeout_ms) + " ms") +
               "; the camera delivers nothing (--timeout sets the wait)");
      break;
    }
    bool go_on = true;
    for (std::size_t k = 0; got && go_on && k < active.size(); ++k)
      if (got->frames[k]) go_on = take(*active[k], std::move(got->frames[k]));
    if (!go_on) break;
    // A device that failed ends the run, after the others' frames are kept.
    std::string why;
    if (!got) why = (several ? "" : frame_name(*active.front()) + ": ") + got.error();
    for (std::size_t k = 0; got && why.empty() && k < active.size(); ++k)
      if (got->errors[k])
        why = frame_name(*active[k]) + ": no frame from " + active[k]->device + ": " +
              got->errors[k].message();
    if (!why.empty()) {
      fail_run(why +
               (grab::library_first_error().empty() ? "" : ": " + grab::library_first_error()) +
               grab::see_above());
      break;
    }
    if (status != 0) break;
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](const Stream *st) { return st->taken >= o.frames; }),
                 active.end());
  }

  pool.finish();
  std::string write_error = pool.error();
  if (stream) {
    const grab::Written end = stream->finish();
    if (write_error.empty()) write_error = end.error;
  }
  if (!write_error.empty() && status == 0) fail_run(write_error);
  int frames = 0;
  for (const auto &st : streams) frames += st->stats.frames();
  if (sheet && frames > 0 && status == 0) {
    if (grab::Written w = sheet->write(o.sheet, o.png_level); !w.error.empty()) fail_run(w.error);
  }
  grab::WriteStats writes = pool.stats();
  if (stream) {
    writes.unit = "frame";
    writes.files = stream->frames();
    writes.bytes = stream->bytes();
  }
  // A run refused before its first frame has nothing to sum up, except for a
  // script that reads the JSON report.
  if (frames > 0 || status == 0 || o.report == "json") {
    for (const auto &st : streams)
      report.summary(grab::RunSummary{st->device, o.resolution, st->size_text, &st->stats, writes,
                                      queue_waits, g_interrupted != 0, several});
    if (several) report.writes(writes);
  }
  if (status == 0 && g_interrupted) status = 128 + g_interrupted;
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  grab::Options o;
  if (const int status = grab::parse_command_line(argc, argv, o); status >= 0) return status;
  return run(o);
}
