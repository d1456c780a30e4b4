// framefeed-grab's command line: every option, its help text and the checks
// that refuse its values in the tool's words.
#include "grab_options.hpp"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <string>

#include "grab_cli.hpp"

namespace grab {
namespace {

// A finite number of 0 or more, refused in the tool's words.
CLI::Validator non_negative_number() {
  // CLI11 takes an empty return as acceptance and other text as the refusal, so each branch below
  // hands back a reason or nothing.
  return CLI::Validator(
      [](std::string &text) -> std::string {
        char *end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // strtod stops at the first character it cannot read, so "25fps" leaves end at the f and
        // is refused, as is a text without a number, where end stays at the start. isfinite is
        // needed because strtod also accepts "inf" and "nan" and turns an overflowing "1e999" into
        // infinity.
        if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(v))
          return text + " is not a number";
        // A negative rate has to be refused here: Options::camera_rate uses values below 0 for an
        // option that was not given.
        if (v < 0) return text + " is not 0 or more";
        return {};
      },
      "NUMBER");
}

}  // namespace

// CLI11 writes straight into the fields of o, so o must arrive holding its defaults;
// capture_default_str puts those same values in the help text.
int parse_command_line(int argc, char **argv, Options &o) {
  // Named here: the usage line shows the name, not the path it was started by.
  CLI::App app{
      "Grabs frames from a framefeed camera device into image files or one YUV4MPEG2 stream.",
      "framefeed-grab"};
  tell_mistakes_as(app, "framefeed-grab");
  // expected(1) lets one -d take a single value, and TakeAll gathers the repeats in the order
  // given; that order becomes the index k of Session::take.
  app.add_option("-d,--device", o.devices,
                 "Camera device: /dev/vca (or /dev/vca_camera_0N, N 0 to 3) or /dev/ycbcr...; "
                 "several -d grab from all at once")
      ->capture_default_str()
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("-r,--resolution", o.resolution,
                 "WIDTHxHEIGHT; on /dev/vca \"!\" enables the prescaler, \"@\" passes driver "
                 "buffers")
      ->capture_default_str();
  app.add_flag("--exact", o.exact, "Fail when the device delivers another size than asked");
  app.add_flag("-c,--colour,--color", o.colour,
               "Colour frames (YCbCr devices), written as RGB PNG");
  // Session::open multiplies this by the number of devices in an int; with at most 1000000 frames
  // the product fits for up to 2147 devices.
  app.add_option("-n,--frames", o.frames, "Number of frames (of each device)")
      ->capture_default_str()
      ->check(whole_number(1, 1000000));
  auto *output = app.add_option("-o,--output", o.output,
                                "Output folder (created when missing); with --format y4m the "
                                "stream's file (default frames.y4m), or - for standard output")
                     ->capture_default_str();
  app.add_option("-f,--format", o.format,
                 "png (luma or colour) or pgm (luma) files, or y4m: one YUV4MPEG2 stream (Cmono "
                 "or C422, full range)")
      ->capture_default_str()
      ->check(CLI::IsMember({"png", "pgm", "y4m"}));
  app.add_option("--png-level", o.png_level,
                 "PNG compression, 0 (none, fastest) to 9 (smallest, slowest)")
      ->capture_default_str()
      ->check(whole_number(0, 9));
  app.add_option("--writers", o.writers, "Threads that write image files (at most one per core)")
      ->capture_default_str()
      ->check(whole_number(1, cores()));
  app.add_flag("--drop", o.drop,
               "Skip frames while the writers are busy, instead of waiting (and missing frames)");
  app.add_option("--camera-rate,--rate", o.camera_rate,
                 "The camera's frames/s as the y4m stream's rate (default: measured from the "
                 "capture times)")
      ->check(non_negative_number());
  app.add_option("-s,--contact-sheet", o.sheet,
                 "Also write one PNG with the frames in a grid (the first 256 frames)");
  app.add_option("--scene", o.scene,
                 "Virtual camera only: \"pattern\" (moving test pattern), a still PNG/PGM/PPM, "
                 "a Y4M clip or an image sequence (frame-%04d.png, or a folder)");
  app.add_option("--scene-fit", o.scene_fit,
                 "A scene of another aspect ratio than the frame: \"crop\" (to fill, centred; "
                 "the default) or \"stretch\"")
      ->check(CLI::IsMember({"crop", "stretch"}));
  app.add_option("--report", o.report,
                 "Per frame: \"lines\" (one line each), \"bar\" (progress bar), \"json\" (one "
                 "JSON object per frame and one for the summary) or \"auto\" (the bar on a "
                 "terminal, else lines)")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "lines", "bar", "json"}))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // The upper bound is one day: 24 * 60 * 60 * 1000 = 86400000 ms, which an int holds.
  // Session::loop turns 0 into -1 for the wait.
  app.add_option("--timeout", o.timeout_ms,
                 "Longest wait for a frame in milliseconds, 0 for no limit (unlike "
                 "ldr_load_timeout, where 0 only looks); a camera silent that long ends the run")
      ->capture_default_str()
      ->check(whole_number(0, 86400000));
  add_verbosity(app, o.verbose, o.quiet);
  if (const int status = parse(app, argc, argv); status >= 0) return status;
  // Whether -o was given is asked of the parser, not of the value: "-o ./frames --format y4m"
  // equals the folder default yet must keep its name as the stream's file. It has to come after
  // the parse, which fills both format and count.
  if (o.format == "y4m" && output->count() == 0) o.output = "frames.y4m";
  return -1;
}

}  // namespace grab
