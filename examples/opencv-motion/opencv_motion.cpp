// Motion detection on a camera with framefeed and OpenCV: the difference of
// consecutive luma frames, thresholded and closed, gives the moving regions;
// their contours' bounding boxes are printed, one line per frame, and drawn
// on a few frames written as PNG images. The planes reach OpenCV as views
// (no copy); the colour images come from framefeed's exact conversion.
//
//   opencv_motion [DEVICE [RESOLUTION [FRAMES [FOLDER]]]]
//   defaults: /dev/ycbcr 640x480 12 .
//
// Output: "frame N TIME boxes K: X,Y,W,H ...", TIME the capture time in UTC.
// Images: FOLDER/motion-N.png for the second, the middle and the last frame.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <framefeed/opencv.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Luma steps below this are noise, sensor or compression; the test pattern's
// edges are far above it.
constexpr double kThreshold = 16;
// Regions smaller than this many pixels are ignored.
constexpr double kMinArea = 16;

std::string utc_text(std::uint64_t ns) {
  const std::time_t seconds = static_cast<std::time_t>(ns / 1000000000u);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  char text[48];
  std::snprintf(text, sizeof text, "%s.%06uZ", date,
                static_cast<unsigned>(ns % 1000000000u / 1000u));
  return text;
}

std::vector<cv::Rect> moving_regions(const cv::Mat &previous, const cv::Mat &current) {
  cv::Mat diff, mask;
  cv::absdiff(previous, current, diff);
  cv::threshold(diff, mask, kThreshold, 255, cv::THRESH_BINARY);
  // An object of uniform colour changes only along its edges: a closing, wide
  // rather than tall, joins the leading and trailing edges of one object
  // (up to an eighth of the image apart) into one region, and leaves objects
  // on other rows apart.
  // The closing runs on a margin of nothing, so that it does not fill up to
  // the image's border.
  const cv::Size reach(std::max(3, current.cols / 8) | 1, 9);
  cv::Mat padded;
  cv::copyMakeBorder(mask, padded, reach.height, reach.height, reach.width, reach.width,
                     cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::morphologyEx(padded, padded, cv::MORPH_CLOSE,
                   cv::getStructuringElement(cv::MORPH_RECT, reach));
  mask = padded(cv::Rect(reach.width, reach.height, mask.cols, mask.rows)).clone();
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  std::vector<cv::Rect> boxes;
  for (const auto &c : contours) {
    const cv::Rect box = cv::boundingRect(c);
    if (box.area() >= kMinArea) boxes.push_back(box);
  }
  std::sort(boxes.begin(), boxes.end(),
            [](const cv::Rect &a, const cv::Rect &b) { return a.area() > b.area(); });
  return boxes;
}

// The camera's devices are missing altogether: on a PC, the virtual camera
// is not preloaded (it is what opens them there).
bool no_camera() {
  const int fd = open("/dev/ycbcr", O_RDWR);
  if (fd >= 0) close(fd);
  return fd < 0 && errno == ENOENT;
}

int fail(const std::string &why) {
  std::fprintf(stderr, "opencv_motion: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string device = argc > 1 ? argv[1] : "/dev/ycbcr";
  const std::string resolution = argc > 2 ? argv[2] : "640x480";
  const int frames = argc > 3 ? std::atoi(argv[3]) : 12;
  const std::string folder = argc > 4 ? argv[4] : ".";
  const bool colour = device.rfind("/dev/ycbcr", 0) == 0;
  if (frames < 2) return fail("needs at least 2 frames");

  auto library = framefeed::Library::open();
  if (!library) return fail(library.error());
  auto loader = framefeed::Loader::create(*library, device, resolution, colour);
  if (!loader)
    return fail(loader.error() + (no_camera() ? " (on a PC, preload libvcam.so: see README)" : ""));

  const std::vector<int> pictured = {1, frames / 2, frames - 1};
  cv::Mat previous;  // a view: keeps the previous frame until replaced
  for (int i = 0; i < frames; ++i) {
    auto loaded = loader->load();
    if (!loaded) return fail(loaded.error());
    framefeed::SharedFrame frame = framefeed::share(std::move(*loaded));
    auto gray = framefeed::luma_mat(frame);
    if (!gray) return fail(gray.error());

    std::vector<cv::Rect> boxes;
    if (!previous.empty()) boxes = moving_regions(previous, *gray);
    std::printf("frame %d %s boxes %zu:", i, utc_text(frame->timestamp_ns()).c_str(), boxes.size());
    for (const cv::Rect &b : boxes) std::printf(" %d,%d,%d,%d", b.x, b.y, b.width, b.height);
    std::printf("\n");

    if (std::find(pictured.begin(), pictured.end(), i) != pictured.end()) {
      cv::Mat picture;
      if (colour) {
        if (framefeed::Status s = framefeed::to_bgr(*frame, picture); !s) return fail(s.error());
      } else {
        cv::cvtColor(*gray, picture, cv::COLOR_GRAY2BGR);
      }
      for (const cv::Rect &b : boxes) cv::rectangle(picture, b, cv::Scalar(0, 0, 255), 2);
      const std::string path = folder + "/motion-" + std::to_string(i) + ".png";
      if (!cv::imwrite(path, picture)) return fail("cannot write " + path);
    }
    previous = std::move(*gray);
  }
  return 0;
}
