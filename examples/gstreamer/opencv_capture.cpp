// Reads 30 frames of the camera through OpenCV's GStreamer back end:
// framefeedsrc in a pipeline that ends in an appsink, opened with
// cv::VideoCapture(..., cv::CAP_GSTREAMER). The element converts to BGR
// itself, exactly, so the pipeline needs no videoconvert.
//
//   opencv_capture [PIPELINE]
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

int main(int argc, char **argv) {
  const std::string pipeline =
      argc > 1 ? argv[1]
               : "framefeedsrc device=/dev/ycbcr ! video/x-raw,format=BGR,width=640,height=480 ! "
                 "appsink";
  cv::VideoCapture capture(pipeline, cv::CAP_GSTREAMER);
  if (!capture.isOpened()) {
    std::fprintf(stderr, "opencv_capture: cannot open the pipeline %s\n", pipeline.c_str());
    return 1;
  }
  cv::Mat frame;
  for (int i = 0; i < 30; i++) {
    if (!capture.read(frame) || frame.empty()) {
      std::fprintf(stderr, "opencv_capture: no frame %d\n", i);
      return 1;
    }
    const cv::Scalar mean = cv::mean(frame);
    std::printf("frame %d %dx%d channels %d mean %.1f %.1f %.1f\n", i, frame.cols, frame.rows,
                frame.channels(), mean[0], mean[1], mean[2]);
  }
  return 0;
}
