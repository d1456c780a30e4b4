#include <cstdio>

#include <framefeed/opencv.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

int main() {
  auto library = framefeed::Library::open();
  if (!library) return std::fprintf(stderr, "%s\n", library.error().c_str()), 1;
  // Colour comes from a /dev/ycbcr loader asked for it; /dev/vca is luma only.
  auto loader = framefeed::Loader::create(*library, "/dev/ycbcr", "640x480", /*colour=*/true);
  if (!loader) return std::fprintf(stderr, "%s\n", loader.error().c_str()), 1;
  auto frame = loader->load(framefeed::no_limit);  // no time-out; loader->wake() ends it
  if (!frame) return std::fprintf(stderr, "%s\n", frame.error().c_str()), 1;

  // Views without copies: each cv::Mat of the frame keeps it alive.
  framefeed::SharedFrame shared = framefeed::share(std::move(*frame));
  cv::Mat gray = *framefeed::luma_mat(shared);  // CV_8UC1, the luma plane itself
  cv::Mat edges;
  cv::Canny(gray, edges, 50, 150);

  cv::Mat bgr;  // framefeed's exact YCbCr to BGR conversion, CV_8UC3
  if (auto converted = framefeed::to_bgr(*shared, bgr); !converted)
    return std::fprintf(stderr, "%s\n", converted.error().c_str()), 1;
  cv::imwrite("frame.png", bgr);
  std::printf("%dx%d, %d edge pixels\n", bgr.cols, bgr.rows, cv::countNonZero(edges));
}  // the planes go back to the library with the last view (gray, its copies and regions)
