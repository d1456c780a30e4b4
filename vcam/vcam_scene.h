// Scenes of the virtual camera: what the driver writes into frame buffers.
//
// A scene is the moving test pattern, a still picture, or a clip whose
// frames are read one at a time as the devices ask for them (vcam_clip.h).
// Pictures are full-range YCbCr 4:4:4, three bytes per pixel (Y, Cb, Cr):
// still images are converted once when they are loaded, clip frames when
// they are read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vcam {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> ycc;  // width * height pixels of Y, Cb, Cr
};

class Clip;
// (Scene's destructor needs the whole Clip: vcam_clip.h.)

struct Scene {
  enum class Kind { pattern, image, clip } kind = Kind::pattern;
  Picture still;               // image
  std::unique_ptr<Clip> clip;  // clip
};

// How a picture of another shape fills a frame: cropped to the frame's
// aspect ratio around its centre, or stretched.
enum class Fit { crop, stretch };

// What one frame shows: the pattern at seq (picture null), or a picture.
struct Shown {
  const Picture *picture = nullptr;
  std::uint32_t seq = 0;
  Fit fit = Fit::crop;
};

// The conversion of the scenes' RGB (the pattern, still images) to YCbCr:
// the full-range equations with 8-bit weights (Y = (77 R + 150 G + 29 B) /
// 256, Cb and Cr alike), rounded to nearest. The camera keeps weights of its
// own, not the library's tables (cspace/), because it stands in for the
// sensor and encoder, which make YCbCr themselves: it shares no code with
// the library it feeds, so a fault in the library's conversion cannot be
// made again on the camera's side and cancel out in a test that turns a
// delivered frame back to RGB, and the frames of a scene stay the same
// whatever the library's tables are changed to.
inline std::uint8_t luma_of(const std::uint8_t *p) {
  return static_cast<std::uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
}
// Pure blue (Cb) and pure red (Cr) reach 256: clamped to the sample range.
inline std::uint8_t cb_of(const std::uint8_t *p) {
  return static_cast<std::uint8_t>(
      std::min(255, (-43 * p[0] - 85 * p[1] + 128 * p[2] + 32896) >> 8));
}
inline std::uint8_t cr_of(const std::uint8_t *p) {
  return static_cast<std::uint8_t>(
      std::min(255, (128 * p[0] - 107 * p[1] - 21 * p[2] + 32896) >> 8));
}
// Pixels of R, G, B converted in place to Y, Cb, Cr.
inline void rgb_to_ycc(std::uint8_t *p, std::size_t pixels) {
  for (std::uint8_t *end = p + 3 * pixels; p != end; p += 3) {
    const std::uint8_t y = luma_of(p), cb = cb_of(p), cr = cr_of(p);
    p[0] = y;
    p[1] = cb;
    p[2] = cr;
  }
}

// Scenes are scaled to the frame size: larger pictures only cost memory. A
// header is checked against these limits, and against what the file can
// hold, before anything is allocated for its pixels.
constexpr long kMaxSide = 8192;
constexpr long kMaxPixels = 4096L * 4096L;
// True when a picture of w x h is within the limits, else false with the reason.
bool scene_size_allowed(long w, long h, std::string &error);

// Loads a PNG (when built with libpng), binary PGM (P5) or binary PPM (P6)
// as a picture. False, with a reason in error, when the file cannot be read.
bool load_picture(const std::string &path, Picture &out, std::string &error);

// Loads any scene file: a Y4M clip, an image sequence (a name with a
// printf-style number, or a folder of numbered images) or a still image.
// False, with a reason in error, when it cannot be played.
bool load_scene(const std::string &path, Scene &out, std::string &error);

// Luma frame: height rows of width bytes, stride bytes apart.
void render_luma(const Shown &shown, int width, int height, std::uint8_t *dst, std::size_t stride);

// Interleaved 4:2:2 frame (Cb, Y, Cr, Y per pixel pair), rows of 2 * width
// bytes without gaps; the pair's chroma is the mean of its two pixels'. With
// an odd width the last group holds only the last pixel's Cb and Y.
void render_ycbcr422(const Shown &shown, int width, int height, std::uint8_t *dst);

// Opens a scene file for reading, refusing at once (null, with the reason
// in error) what is not a regular file: a FIFO without a writer would block
// the reader, a device or a socket would never end.
std::FILE *open_scene_file(const std::string &path, std::string &error);

// The bytes as text, with control characters, DEL, bytes beyond ASCII and
// the backslash escaped (\x01, \\): what a refusal quotes from a file.
std::string printable(const std::string &bytes);

// printf into a string. (std::to_string would leave template instances
// among the virtual camera's exported names.)
std::string text(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vcam
