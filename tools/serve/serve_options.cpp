// framefeed-serve's command line: every option, its help text and the checks
// that refuse its values in the tool's words.
#include "serve_options.hpp"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <string>

#include "grab_cli.hpp"

namespace serve {
namespace {

using grab::whole_number;

bool port_number(const std::string &text, int &port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::atoi(text.c_str());
  return port <= 65535;
}

}  // namespace

bool split_listen(const std::string &text, std::string &host, int &port) {
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    host = text.substr(1, close - 1);
    return !host.empty() && port_number(text.substr(close + 2), port);
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  if (host.find(':') != std::string::npos) return false;  // IPv6 needs brackets
  return port_number(text.substr(colon + 1), port);
}

int parse_command_line(int argc, char **argv, Options &o) {
  CLI::App app{
      "Serves a framefeed camera over HTTP: a live page, an MJPEG stream, snapshots "
      "and a JSON status.",
      "framefeed-serve"};
  grab::tell_mistakes_as(app, "framefeed-serve");
  app.add_option("-d,--device", o.device,
                 "Camera device: /dev/vca (or /dev/vca_camera_0N, N 0 to 3) or /dev/ycbcr...")
      ->capture_default_str();
  app.add_option("-r,--resolution", o.resolution,
                 "WIDTHxHEIGHT; on /dev/vca \"!\" enables the prescaler, \"@\" passes driver "
                 "buffers")
      ->capture_default_str();
  app.add_flag("-c,--colour,--color", o.colour,
               "Colour frames (YCbCr devices), served as 4:2:2 JPEG; else greyscale");
  app.add_option("--quality", o.quality, "JPEG quality, 1 to 100")
      ->capture_default_str()
      ->check(whole_number(1, 100));
  app.add_option("--listen", o.listen,
                 "HOST:PORT to listen on ([::1]:PORT for IPv6; port 0 takes a free one); "
                 "0.0.0.0:PORT opens the camera to the network")
      ->capture_default_str();
  app.add_option("--timeout", o.timeout_ms,
                 "A camera silent this many milliseconds ends the run (exit status 1); 0, the "
                 "default, keeps serving and shows \"no signal\" until frames come again")
      ->capture_default_str()
      ->check(whole_number(0, 86400000));
  app.add_option("--report", o.report,
                 "\"lines\" (a line when listening and a summary at the end) or \"json\" (one "
                 "JSON object for each)")
      ->capture_default_str()
      ->check(CLI::IsMember({"lines", "json"}))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--auth-file", o.auth_file,
                 "A file of user:password lines (readable by its owner only): every request "
                 "then needs HTTP Basic authentication with one of them");
  app.add_option("--max-viewers", o.max_viewers, "Streams served at once; more are answered 503")
      ->capture_default_str()
      ->check(whole_number(1, 1000));
  app.add_option("--request-timeout", o.request_timeout_ms,
                 "Milliseconds a client has to send a whole request; a slower one is cut off")
      ->capture_default_str()
      ->check(whole_number(100, 600000));
  app.add_option("--max-header-size", o.max_header_bytes,
                 "Largest request header in bytes; a larger one is refused")
      ->capture_default_str()
      ->check(whole_number(1024, 1048576));
  grab::add_verbosity(app, o.verbose, o.quiet);
  if (const int status = grab::parse(app, argc, argv); status >= 0) return status;
  std::string host;
  int port = 0;
  if (!split_listen(o.listen, host, port)) {
    std::cerr << "framefeed-serve: --listen " << o.listen
              << " is not HOST:PORT (for example 127.0.0.1:8080, or [::1]:8080)\n";
    return 2;
  }
  return -1;
}

}  // namespace serve
