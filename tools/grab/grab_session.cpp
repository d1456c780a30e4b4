/*
 * Runs one grab from parsed options to exit status, loading on the calling thread and encoding on
 * the pool's threads. loop() waits for frames, take() turns each into a report line and a Job, and
 * the pool calls write_job() for it. fail() tells a reason and sets status_ to 1; finish() runs
 * whatever happened before and decides by status_ what is still written. The writers reach sheet_
 * and stream_ through the session, so both must exist before a job that uses them is pushed and
 * stay until the pool has finished.
 */
#include "grab_session.hpp"

#include <logger.h>
#include <signal.h>
#include <unistd.h>
#include <vcam.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "grab_messages.hpp"

#pragma weak vcam_set_scene_image
#pragma weak vcam_load_scene
#pragma weak vcam_set_scene_fit
#pragma weak vcam_set_scene_pattern
#pragma weak vcam_get_rate

namespace grab {
namespace {

bool has_prefix(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool with_virtual_camera() {
  return vcam_set_scene_pattern && vcam_set_scene_image && vcam_load_scene && vcam_set_scene_fit;
}

bool is_ycbcr(const std::string &device) {
  return ldr_device_kind(device.c_str()) == LDR_DEVICE_YCBCR;
}

// The camera's frame interval for a stream without a measured rate: as
// given, else the virtual camera's rate (VCAM_RATE, 30 by default), else 30
// frames/s; 0 for a rate of 0.
std::int64_t nominal_interval_ns(const Options &o) {
  double rate = 30.0;
  if (o.camera_rate >= 0) {
    rate = o.camera_rate;
  } else if (vcam_get_rate) {
    rate = vcam_get_rate();
  }
  // 30 frames/s gives 1e9 / 30 rounded to 33333333 ns. A given rate of 0 skips the virtual
  // camera's rate above and ends here as 0, without a division by zero.
  return rate > 0 ? static_cast<std::int64_t>(std::llround(1e9 / rate)) : 0;
}

// The checks of the command line that need no device.
std::string refusal(const Options &o) {
  const std::vector<std::string> &devs = o.devices;
  if (o.colour && o.format == "pgm") return "--colour needs --format png: PGM files hold luma only";
  for (std::size_t i = 0; i < devs.size(); ++i) {
    if (std::string why = check_device_name(devs[i]); !why.empty()) return why;
    // The search stops before i, so a name cannot match itself: for i = 0 the range is empty, for
    // i = 1 it holds the first name.
    if (std::find(devs.begin(), devs.begin() + static_cast<std::ptrdiff_t>(i), devs[i]) !=
        devs.begin() + static_cast<std::ptrdiff_t>(i))
      return "--device " + devs[i] + " is given twice";
  }
  // With several devices, colour is for the encoder's among them.
  if (o.colour &&
      std::none_of(devs.begin(), devs.end(), [](const std::string &d) { return is_ycbcr(d); }))
    return "--colour needs a /dev/ycbcr device: " + devs.front() + " delivers luma only";
  // Each device numbers its frames from 0 and the sheet is given that number alone, so two devices
  // would claim the same tiles.
  if (devs.size() > 1 && !o.sheet.empty())
    return "--contact-sheet takes one device, not " + std::to_string(devs.size());
  if (devs.size() > 1 && o.format == "y4m")
    return "--format y4m takes one device, not " + std::to_string(devs.size());
  return resolution_refusal(o.resolution);
}

// Empty when the scene and its fit are set as asked, else why not.
std::string set_scene(const Options &o) {
  if (o.scene.empty() && o.scene_fit.empty()) return {};
  // Has to come before the vcam calls: without the virtual camera they are null pointers.
  if (!with_virtual_camera())
    return "--scene needs the virtual camera, which this program does not have";
  char why[512] = "";
  if (o.scene == "pattern")
    vcam_set_scene_pattern();
  else if (!o.scene.empty() && vcam_load_scene(o.scene.c_str(), why, sizeof why) != 0)
    return std::string("cannot play the scene ") + why;
  if (!o.scene_fit.empty())
    vcam_set_scene_fit(o.scene_fit == "stretch" ? VCAM_FIT_STRETCH : VCAM_FIT_CROP);
  return {};
}

Written rgb_failure(const Job &job, const std::string &why) {
  return {"frame " + std::to_string(job.index) + ": " + why};
}

}  // namespace

std::string frame_path(const Options &o, const std::string &prefix, int index) {
  if (o.format == "y4m") return o.output;
  // %04d pads but does not cut: index 12345 gives frame-12345.png. With at most 1000000 frames the
  // longest name has 16 characters, which the buffer holds.
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04d.%s", index, o.format.c_str());
  return (std::filesystem::path(o.output) / (prefix + name)).string();
}

std::string file_prefix(const std::string &device) {
  std::string tag = has_prefix(device, "/dev/") ? device.substr(5) : device;
  std::replace(tag.begin(), tag.end(), '/', '_');
  return tag + "-";
}

void fill_job(Job &job, framefeed::Frame &&frame) {
  if (!frame.pass_through()) {
    // The frame moves first and the view is taken from its new place, so job.luma refers to the
    // planes that travel with the job.
    job.frame = std::move(frame);
    job.luma = job.frame.luma();
    return;
  }
  const framefeed::PlaneView luma = frame.luma();
  const std::size_t w = static_cast<std::size_t>(luma.width);
  // The driver's rows may be further apart than their width, so each is copied on its own and they
  // end up packed: at 640x480 the job gets 307200 bytes and row y starts at y * 640. job.luma
  // points into job.pixels, so the job may be moved, which keeps a vector's storage, but a copy of
  // it would still view the original's pixels.
  job.pixels.resize(w * static_cast<std::size_t>(luma.height));
  for (int y = 0; y < luma.height; ++y) std::memcpy(job.pixels.data() + y * w, luma.row(y), w);
  job.luma = {job.pixels.data(), luma.width, luma.height, luma.width};
  frame.release();
}

// Runs on several threads at once when there is more than one writer. A stream decides by
// --colour, while files decide by the frame itself, because in a run on mixed devices --colour
// applies only to the YCbCr ones. A failed conversion returns before the tile or the file is
// written.
Written write_job(const Options &o, ContactSheet *sheet, Y4mStream *stream, Job &job) {
  if (stream) {
    if (!o.colour) {
      if (sheet) sheet->add(job.index, grey_pixels(job.luma));
      return stream->add(&job.luma, job.capture_ns);
    }
    if (sheet) {
      RgbImage rgb;
      if (std::string why = rgb.convert(job.frame); !why.empty()) return rgb_failure(job, why);
      sheet->add(job.index, rgb.pixels());
    }
    const framefeed::PlaneView planes[3] = {job.frame.luma(), job.frame.cb(), job.frame.cr()};
    return stream->add(planes, job.capture_ns);
  }
  if (job.frame.has_colour()) {
    RgbImage rgb;
    if (std::string why = rgb.convert(job.frame); !why.empty()) return rgb_failure(job, why);
    if (sheet) sheet->add(job.index, rgb.pixels());
    return write_png(job.path, rgb.pixels(), o.png_level);
  }
  if (sheet) sheet->add(job.index, grey_pixels(job.luma));
  if (o.format == "pgm") return write_pgm(job.path, job.luma);
  return write_png(job.path, grey_pixels(job.luma), o.png_level);
}

int Session::run() {
  if (prepare() && open()) loop();
  return finish();
}

void Session::fail(const std::string &why) {
  if (report_) report_->interrupt_line();
  std::cerr << "framefeed-grab: " << why << "\n";
  status_ = 1;
}

std::string Session::frame_name(const Stream &st) const {
  // taken is the index of the frame still waited for: with frames 0 to 2 taken, the one that did
  // not come is frame 3.
  return "frame " + std::to_string(st.taken) + (several_ ? " of " + st.device : "");
}

bool Session::prepare() {
  capture_library_messages(shown_level(o_.verbose, o_.quiet));

  std::string why = refusal(o_);
  y4m_ = o_.format == "y4m";
  several_ = o_.devices.size() > 1;
  if (why.empty() && o_.output == "-" && !y4m_) why = "-o - (standard output) needs --format y4m";
  // set_scene() changes the virtual camera, so it waits until the checks before it have passed;
  // the outputs are made later still, so a command line refused here leaves no folder behind.
  if (why.empty()) why = set_scene(o_);
  if (!why.empty()) {
    fail(why);
    return false;
  }

  // The stream's rate: as given, else measured, else the nominal rate.
  if (y4m_) {
    const std::int64_t nominal = nominal_interval_ns(o_);
    // Two rates go in: the given one, below 0 when absent, and the fallback. A nominal interval of
    // 0 cannot be inverted, so the fallback is then 30.
    stream_.emplace(o_.output, o_.colour, o_.camera_rate, nominal > 0 ? 1e9 / nominal : 30.0);
    why = stream_->open();
    // A reader that goes away, a file beyond its size limit: the write fails
    // and the run ends with the reason, instead of a signal ending it.
    if (why.empty()) {
      signal(SIGPIPE, SIG_IGN);
      signal(SIGXFSZ, SIG_IGN);
    }
  } else {
    why = prepare_folder(o_.output);
  }
  // Comes after prepare_folder(), so that a sheet named inside a new output folder finds the
  // folder there.
  if (why.empty() && !o_.sheet.empty()) why = check_sheet_path(o_.sheet);
  if (!why.empty()) {
    fail(why);
    return false;
  }
  return true;
}

bool Session::open() {
  library_messages_begin();
  auto library = framefeed::Library::open();
  if (!library) {
    fail(library.error() + see_above());
    return false;
  }
  // The loaders are made from the member, not from the local result; declared before streams_, it
  // is also destroyed after them.
  library_.emplace(std::move(*library));
  for (const std::string &device : o_.devices) {
    // Decided per device: --colour on /dev/vca and a /dev/ycbcr device opens the first for luma
    // and the second for colour.
    const bool colour = o_.colour && is_ycbcr(device);
    auto loader = framefeed::Loader::create(*library_, device, o_.resolution, colour);
    if (!loader) {
      fail(explain_create_failure(device, o_.resolution, with_virtual_camera()));
      return false;
    }
    streams_.push_back(
        std::make_unique<Stream>(device, several_ ? file_prefix(device) : "", std::move(*loader)));
  }

  // One wake ends the wait for any of them.
  signals_.emplace(streams_.front()->loader.get());
  // Frames on standard output: every line of the tool goes to standard error.
  std::FILE *lines = o_.output == "-" ? stderr : stdout;
  const int total = o_.frames * static_cast<int>(streams_.size());
  report_.emplace(Report::mode_of(o_.report, isatty(fileno(lines)) == 1), total, lines);
  // One stream is written in order, by one thread.
  const int writers = y4m_ ? 1 : o_.writers;
  // sheet_ is still empty here and is looked up anew for each job; first_frame() fills it before
  // the first push. pool_ is made last, so finish() can take a pool as proof that report_ and the
  // loaders exist. It is also the last member, so it is destroyed before what its writers use.
  pool_ = std::make_unique<WriterPool>(writers, 2 * writers, [this](Job &job) {
    return write_job(o_, sheet_ ? &*sheet_ : nullptr, stream_ ? &*stream_ : nullptr, job);
  });
  return true;
}

bool Session::first_frame(Stream &st, const framefeed::Frame &frame) {
  const std::string note = size_note(st.loader.info(), o_.resolution);
  st.size_text = std::to_string(frame.width()) + "x" + std::to_string(frame.height());
  if (o_.exact && !note.empty()) {
    fail("--exact: " + st.device + " delivers " + st.size_text + note);
    return false;
  }
  report_->header(o_.frames, st.device, st.size_text + note, stream_ ? stream_->name() : o_.output);
  if (!o_.sheet.empty())
    sheet_.emplace(o_.frames, frame.width(), frame.height(), frame.has_colour() ? 3 : 1);
  return true;
}

void Session::queue_notice(WriterPool::Push pushed) {
  // Each wait or drop is counted, but the notice is given for the first alone.
  if (queue_waits_++ != 0) return;
  report_->notice(pushed == WriterPool::Push::full
                      ? "writing falls behind the camera: frames are dropped while the queue "
                        "is full"
                      : std::string("writing falls behind the camera: the queue is full, "
                                    "and frames are missed while the tool waits (--drop "
                                    "skips frames instead") +
                            (y4m_ ? ")" : "; --png-level 0 or more --writers write faster)"));
}

// A dropped frame gives its planes back with its job, at the end of the call.
bool Session::take(std::size_t k, framefeed::Frame &&frame) {
  Stream &st = *streams_[k];
  const int i = st.taken++;
  if (i == 0 && !first_frame(st, frame)) return false;
  // Missed frames and the delay as the library counted them.
  const ldr_frame_meta &meta = frame.info();
  const CaptureStats::Frame seen = st.stats.add(meta.timestamp, meta.delivered_ns, meta.missed);
  // The line is filled before fill_job(), which moves the frame away or releases it. A frame
  // captured at 1000 ns and delivered at 3500 has a latency of 2500.
  FrameLine line{i,
                 frame.width(),
                 frame.height(),
                 frame.stride(),
                 frame.scale(),
                 frame.timestamp_ns(),
                 seen.interval,
                 static_cast<int>(meta.missed),
                 meta.sequence,
                 static_cast<std::int64_t>(meta.delivered_ns - meta.timestamp),
                 frame_path(o_, st.prefix, i),
                 false,
                 several_ ? st.device : ""};
  Job job;
  job.index = i;
  job.path = line.path;
  job.capture_ns = frame.timestamp_ns();
  fill_job(job, std::move(frame));
  const WriterPool::Push pushed = pool_->push(job, !o_.drop);
  if (pushed == WriterPool::Push::failed) return false;  // told by finish()
  // The dropped frame keeps its index, so the file numbers show a gap: with frame 3 dropped,
  // frame-0004 follows frame-0002.
  if (pushed == WriterPool::Push::full) {
    line.dropped = true;
    st.stats.dropped();
  }
  if (pushed == WriterPool::Push::waited || pushed == WriterPool::Push::full) queue_notice(pushed);
  report_->frame(line);
  return true;
}

std::string Session::load_failure(const framefeed::Result<framefeed::Frames> &got,
                                  const std::vector<std::size_t> &active) const {
  const Stream &first = *streams_[active.front()];
  if (!got) return (several_ ? "" : frame_name(first) + ": ") + got.error();
  // errors is in the order of active, not of streams_, so this must run before loop() removes
  // finished devices.
  for (std::size_t k = 0; k < active.size(); ++k) {
    const Stream &st = *streams_[active[k]];
    if (got->errors[k])
      return frame_name(st) + ": no frame from " + st.device + ": " + got->errors[k].message();
  }
  return {};
}

void Session::loop() {
  // The devices still short of their frames; one wait for all of them.
  std::vector<std::size_t> active;
  for (std::size_t k = 0; k < streams_.size(); ++k) active.push_back(k);
  const std::chrono::milliseconds limit(o_.timeout_ms > 0 ? o_.timeout_ms : -1);
  while (!active.empty() && !stop_signal()) {
    library_messages_begin();
    std::vector<framefeed::Loader *> loaders;
    for (std::size_t k : active) loaders.push_back(&streams_[k]->loader);
    auto got = framefeed::load_any(loaders, limit);
    // A stop is not a failure: status_ stays 0, and finish() turns the signal into the exit
    // status.
    if (!got && got.woken()) break;  // Ctrl-C
    if (!got && got.timed_out()) {
      const Stream &first = *streams_[active.front()];
      fail((several_ ? std::string("no frame from ") + std::to_string(active.size()) +
                           " devices within " + std::to_string(o_.timeout_ms) + " ms"
                     : frame_name(first) + ": no frame from " + first.device + " within " +
                           std::to_string(o_.timeout_ms) + " ms") +
           "; the camera delivers nothing (--timeout sets the wait)");
      return;
    }
    // frames follows the order of loaders: with devices 0 and 2 active, k = 1 is device 2. An
    // empty entry is passed over, and its device is asked again in the next round.
    for (std::size_t k = 0; got && k < active.size(); ++k)
      if (got->frames[k] && !take(active[k], std::move(got->frames[k]))) return;
    // A device that failed ends the run, after the others' frames are kept.
    if (std::string why = load_failure(got, active); !why.empty()) {
      fail(why + (library_first_error().empty() ? "" : ": " + library_first_error()) + see_above());
      return;
    }
    if (status_ != 0) return;
    // A device with its frames complete leaves the list, so later waits concern the others alone;
    // the loop ends when the list is empty.
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](std::size_t k) { return streams_[k]->taken >= o_.frames; }),
                 active.end());
  }
}

int Session::finish() {
  if (!pool_) return status_;  // refused before the first load
  // The writers must end first: the error, statistics, stream and sheet below are read once no
  // writer changes them.
  pool_->finish();
  std::string write_error = pool_->error();
  if (stream_) {
    const Written end = stream_->finish();
    if (write_error.empty()) write_error = end.error;
  }
  if (!write_error.empty() && status_ == 0) fail(write_error);
  int frames = 0;
  for (const auto &st : streams_) frames += st->stats.frames();
  // Ctrl-C leaves status_ at 0, so an interrupted run still gets a sheet of the frames it has; a
  // failed one does not.
  if (sheet_ && frames > 0 && status_ == 0) {
    if (Written w = sheet_->write(o_.sheet, o_.png_level); !w.error.empty()) fail(w.error);
  }
  WriteStats writes = pool_->stats();
  if (stream_) {
    writes.unit = "frame";
    writes.files = stream_->frames();
    writes.bytes = stream_->bytes();
  }
  // A run refused before its first frame has nothing to sum up, except for a
  // script that reads the JSON report.
  if (frames > 0 || status_ == 0 || o_.report == "json") {
    for (const auto &st : streams_)
      report_->summary(RunSummary{st->device, o_.resolution, st->size_text, &st->stats, writes,
                                  queue_waits_, stop_signal() != 0, several_});
    if (several_) report_->writes(writes);
  }
  // Ctrl-C, signal 2, gives 130; an earlier failure keeps its 1.
  if (status_ == 0 && stop_signal()) status_ = 128 + stop_signal();
  return status_;
}

}  // namespace grab
