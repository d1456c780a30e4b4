// framefeed-grab: one run of the tool, in the steps it takes.
//
//   prepare  the checks of the command line, the outputs, the scene
//   open     the library, a loader per device, the report and the writers
//   take     one frame: its line, and its job for the writers
//   loop     one wait for every device short of its frames, until each has
//            them, one fails, or Ctrl-C
//   finish   the writers' end, the contact sheet, the summaries
//
// The capture thread only loads frames, notes their times and hands them to
// writer threads through a bounded queue; converting and encoding happen
// there, so that the camera is asked for its next frame at once.
//
// On development builds the tool is linked with the virtual camera, whose
// scene it can set (--scene); on the camera it reaches the real driver. The
// virtual camera's functions are weak references: without the virtual camera
// they are null, and --scene is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <framefeed/framefeed.hpp>

#include "grab_images.hpp"
#include "grab_options.hpp"
#include "grab_report.hpp"
#include "grab_signals.hpp"
#include "grab_support.hpp"
#include "grab_writer.hpp"
#include "grab_y4m.hpp"

namespace grab {

// The file of frame index: the stream's with y4m, else "frame-0007.png" in
// the output folder, after prefix ("" for a run on one device).
std::string frame_path(const Options &o, const std::string &prefix, int index);

// The device in file names: "/dev/vca_camera_01" gives "vca_camera_01-".
std::string file_prefix(const std::string &device);

// Fills a job with frame: copied frames travel with it, pass-through frames
// are copied and given back to the driver here.
void fill_job(Job &job, framefeed::Frame &&frame);

// Turns a job into its file or the stream's next frame (and its tile of the
// contact sheet, when there is one); runs on a writer thread.
Written write_job(const Options &o, ContactSheet *sheet, Y4mStream *stream, Job &job);

class Session {
 public:
  explicit Session(Options o) : o_(std::move(o)) {}
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Every step in order; the exit status.
  int run();

  // The steps. Each answers false once the run is over, after telling why;
  // finish() then gives the exit status.
  bool prepare();
  bool open();
  // Frame from device k (in the order of the options) to the writers.
  bool take(std::size_t k, framefeed::Frame &&frame);
  void loop();
  int finish();

  // After open(): the loader of device k.
  framefeed::Loader &loader(std::size_t k) { return streams_[k]->loader; }

 private:
  // One device of the run and what it delivered.
  struct Stream {
    Stream(std::string dev, std::string pre, framefeed::Loader l)
        : device(std::move(dev)), prefix(std::move(pre)), loader(std::move(l)) {}
    std::string device;
    std::string prefix;  // of its file names
    framefeed::Loader loader;
    CaptureStats stats;
    std::string size_text;
    int taken = 0;
  };

  // Tells why the run ends: status 1.
  void fail(const std::string &why);
  // "frame 3", or "frame 3 of /dev/vca" in a run on several devices.
  std::string frame_name(const Stream &st) const;
  // The header line and the sheet; false when --exact refuses the size.
  bool first_frame(Stream &st, const framefeed::Frame &frame);
  void queue_notice(WriterPool::Push pushed);
  // Why a load for the devices active (indices of streams_) ends the run,
  // or "".
  std::string load_failure(const framefeed::Result<framefeed::Frames> &got,
                           const std::vector<std::size_t> &active) const;

  const Options o_;
  bool y4m_ = false;
  bool several_ = false;
  int status_ = 0;
  int queue_waits_ = 0;
  std::optional<Y4mStream> stream_;
  std::optional<framefeed::Library> library_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::optional<StopSignals> signals_;  // after the loaders: it goes first
  std::optional<Report> report_;
  std::optional<ContactSheet> sheet_;
  std::unique_ptr<WriterPool> pool_;
};

}  // namespace grab
