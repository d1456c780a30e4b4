// Clips: scenes of many frames, read from their files one frame at a time
// as the devices ask for them. A clip keeps one picture in memory, the frame
// it read last; a Y4M clip also keeps its file open and one row of samples.
//
// Frame k of a clip is what every device shows at its k-th frame since the
// clip was loaded (its tick k). The clip loops, or plays once: a device past
// its last frame delivers nothing more, as a silent camera. A frame that
// cannot be read (the file shrank, a file of the sequence went away) stalls
// every device on the clip with one warning on standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vcam_scene.h"

namespace vcam {

class Clip {
 public:
  virtual ~Clip() = default;
  int frames() const { return frames_; }
  const std::string &path() const { return path_; }
  // The frame rate the clip states (Y4M's F); 0/0 for none.
  std::int32_t rate_num = 0, rate_den = 0;

  // Frame index (0 .. frames() - 1), read unless it was the last one read;
  // null with the reason in error when it cannot be read.
  const Picture *frame(int index, std::string &error);

  // The play state, kept under the camera's mutex.
  int shown = -1;       // the clip frame written last, -1 before the first
  bool failed = false;  // a frame could not be read: nothing more is shown

 protected:
  explicit Clip(std::string path) : path_(std::move(path)) {}
  virtual bool read(int index, Picture &out, std::string &error) = 0;
  int frames_ = 0;

 private:
  std::string path_;
  Picture picture_;
  int picture_index_ = -1;
};

// A YUV4MPEG2 file; null with the reason in error when it cannot be
// replayed (vcam_y4m.cpp).
std::unique_ptr<Clip> open_y4m(const std::string &path, std::string &error);

// True when the file begins with the YUV4MPEG2 signature.
bool is_y4m(const std::string &path);

// An image sequence: a name with one printf-style number ("frame-%04d.png",
// numbered from the smallest that exists, as long as the numbers follow on)
// or a folder of PNG, PGM or PPM files with numbers in their names, in the
// order of those numbers (vcam_clip.cpp).
std::unique_ptr<Clip> open_sequence(const std::string &path, std::string &error);

// ---- the devices' view of a scene (mutex held) -----------------------------

// True when the scene has nothing for a device's tick: a clip that has
// ended (played once) or failed.
bool scene_blocked(const Scene &scene, bool loop, std::uint32_t tick);

// What a device shows at its tick; false (and a warning, once) when a clip
// frame cannot be read, and the device then delivers nothing.
bool scene_shown(Scene &scene, bool loop, Fit fit, std::uint32_t tick, std::uint32_t seq,
                 Shown &out);

}  // namespace vcam
