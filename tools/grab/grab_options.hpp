// framefeed-grab's options and its command line.
#pragma once

#include <string>
#include <vector>

#include "grab_images.hpp"
#include "grab_writer.hpp"

namespace grab {

struct Options {
  std::vector<std::string> devices{"/dev/vca"};
  std::string resolution = "640x480";
  bool colour = false;
  int frames = 30;
  std::string output = "./frames";  // with y4m: the stream's file, "-" standard output
  std::string format = "png";
  int png_level = grab::kDefaultPngLevel;
  int writers = grab::default_writers();
  bool drop = false;
  bool exact = false;
  double camera_rate = -1;  // frames/s; below 0: not given
  std::string sheet;
  std::string scene;
  std::string scene_fit;
  std::string report = "auto";
  int verbose = 0;
  int quiet = 0;
  int timeout_ms = 2000;  // 0: no limit
};

// Reads the command line into o. -1 when the tool is to run; else the exit
// status (0 after --help, 2 for a mistake, told on standard error).
int parse_command_line(int argc, char **argv, Options &o);

}  // namespace grab
