// Scenes of the virtual camera: what the driver writes into frame buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vcam {

struct Scene {
  enum class Kind { pattern, image } kind = Kind::pattern;
  // Still image, RGB, 3 bytes per pixel.
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// Loads a PNG (when built with libpng), binary PGM (P5) or binary PPM (P6).
// False, with a reason in error, when the file cannot be read.
bool load_scene_image(const std::string &path, Scene &out, std::string &error);

// One row y of the scene at width x height for frame seq, as RGB (3 * width bytes).
void render_row_rgb(const Scene &scene, std::uint32_t seq, int width, int height, int y,
                    std::uint8_t *rgb);

// Luma frame: height rows of width bytes, stride bytes apart.
void render_luma(const Scene &scene, std::uint32_t seq, int width, int height, std::uint8_t *dst,
                 std::size_t stride);

// Interleaved 4:2:2 frame (Cb, Y, Cr, Y per pixel pair), rows of 2 * width
// bytes without gaps. With an odd width the last group's second Y repeats
// its first.
void render_ycbcr422(const Scene &scene, std::uint32_t seq, int width, int height,
                     std::uint8_t *dst);

}  // namespace vcam
