// framefeed-grab's tests: the tool run as a child process on the virtual
// camera, its images read back, and a small JSON reader for --report json.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace grab_test {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  std::vector<std::string> lines() const;
};

struct RunOptions {
  std::vector<std::string> env;  // settings; by default VCAM_RATE=0 and a 1280x960 sensor
  std::string exe = FRAMEFEED_GRAB_EXE;
  bool interrupt_after_first_frame = false;  // a signal once "frame 0 " was printed
  std::string shell_prefix;                  // e.g. "ulimit -v 300000": run through /bin/sh
  int interrupt_signal = 2;                  // the signal of interrupt_after_first_frame: SIGINT
};

// Runs the tool; stderr goes through a file in dir.
ToolRun run_tool(const fs::path &dir, const std::vector<std::string> &args,
                 const RunOptions &options = {});

// The program that runs the tool in a cross build (qemu-user and its
// arguments), or none.
std::vector<std::string> tool_emulator();

std::string slurp(const fs::path &p);
std::vector<std::string> file_names(const fs::path &folder);

struct Png {
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> pixels;  // interleaved
  std::uint8_t at(int x, int y, int c) const {
    return pixels[(static_cast<std::size_t>(y) * width + x) * channels + c];
  }
};
bool read_png(const fs::path &path, Png &out);

// A JSON value: null, bool, number, string, array or object.
struct Json {
  enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<Json> items;
  std::map<std::string, Json> fields;
  const Json &operator[](const std::string &key) const;
  bool has(const std::string &key) const { return fields.count(key) != 0; }
};
// False (with the position in error) unless text is exactly one JSON value.
bool parse_json(const std::string &text, Json &out, std::string &error);

// A temporary folder per test.
class GrabTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  ToolRun run(const std::vector<std::string> &args, const RunOptions &options = {}) {
    return run_tool(dir, args, options);
  }
  std::vector<std::string> files() const { return file_names(out); }
  fs::path dir, out;
};

}  // namespace grab_test
