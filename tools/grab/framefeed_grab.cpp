// framefeed-grab: grabs frames from a camera device into image files, or one
// YUV4MPEG2 stream, and reports what the camera delivered. The run itself is
// grab::Session (grab_session.hpp).

#include "grab_options.hpp"
#include "grab_session.hpp"

int main(int argc, char **argv) {
  grab::Options o;
  if (const int status = grab::parse_command_line(argc, argv, o); status >= 0) return status;
  return grab::Session(o).run();
}
