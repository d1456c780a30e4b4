// framefeed-serve's options and its command line.
#pragma once

#include <string>

namespace serve {

struct Options {
  std::string device = "/dev/vca";
  std::string resolution = "640x480";
  bool colour = false;
  int quality = 80;
  std::string listen = "127.0.0.1:8080";
  int timeout_ms = 0;  // 0: a silent camera only shows "no signal"
  std::string report = "lines";
  std::string auth_file;
  int max_viewers = 16;
  int request_timeout_ms = 5000;  // to send a whole request
  int max_header_bytes = 8192;
  int verbose = 0;
  int quiet = 0;
};

// Reads the command line into o. -1 when the tool is to run; else the exit
// status (0 after --help, 2 for a mistake, told on standard error).
int parse_command_line(int argc, char **argv, Options &o);

// HOST:PORT (an IPv6 host in brackets) into its parts; false when it is not
// that form or the port is not 0 to 65535 (0: any free port).
bool split_listen(const std::string &text, std::string &host, int &port);

}  // namespace serve
