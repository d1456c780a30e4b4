// Grabs a few frames through the C++ API and prints their size, capture time
// and mean brightness; with a colour YCbCr device also the mean RGB.
//
//   grab_frames_cpp [DEVICE [RESOLUTION [COUNT [colour]]]]
//   defaults: /dev/vca 320x240 5
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <framefeed/framefeed.hpp>

// The camera's devices are missing altogether: on a PC, the virtual camera
// is not preloaded (it is what opens them there).
static bool no_camera() {
  const int fd = open("/dev/ycbcr", O_RDWR);
  if (fd >= 0) close(fd);
  return fd < 0 && errno == ENOENT;
}

static double mean(const framefeed::PlaneView &p) {
  std::uint64_t sum = 0;
  for (std::int32_t y = 0; y < p.height; ++y)
    for (std::int32_t x = 0; x < p.width; ++x) sum += p.at(x, y);
  const double n = static_cast<double>(p.width) * p.height;
  return n > 0 ? static_cast<double>(sum) / n : 0.0;
}

int main(int argc, char **argv) {
  const std::string device = argc > 1 ? argv[1] : "/dev/vca";
  const std::string resolution = argc > 2 ? argv[2] : "320x240";
  const int count = argc > 3 ? std::atoi(argv[3]) : 5;
  const bool colour = argc > 4 && std::string(argv[4]) == "colour";

  auto library = framefeed::Library::open();
  if (!library) {
    std::fprintf(stderr, "grab_frames_cpp: %s\n", library.error().c_str());
    return 1;
  }
  auto loader = framefeed::Loader::create(*library, device, resolution, colour);
  if (!loader) {
    // The library's message above says more.
    std::fprintf(stderr, "grab_frames_cpp: %s%s\n", loader.error().c_str(),
                 no_camera() ? " (on a PC, preload libvcam.so: see README)" : "");
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    auto frame = loader->load();
    if (!frame) {
      std::fprintf(stderr, "grab_frames_cpp: %s\n", frame.error().c_str());
      return 1;
    }
    std::printf("frame %d: %dx%d stride %d time %llu ns mean %.1f", i, frame->width(),
                frame->height(), frame->stride(),
                static_cast<unsigned long long>(frame->timestamp_ns()), mean(frame->luma()));
    if (frame->has_colour()) {
      auto rgb = framefeed::to_rgb(*frame);
      if (!rgb) {
        std::fprintf(stderr, "\ngrab_frames_cpp: %s\n", rgb.error().c_str());
        return 1;
      }
      std::printf(" rgb %.1f %.1f %.1f", mean(rgb->r.view()), mean(rgb->g.view()),
                  mean(rgb->b.view()));
    }
    std::printf("\n");
  }  // every frame gives its planes back as it goes out of scope
  return 0;
}
