/*
 * Starts the grab tool as a child process with a controlled environment and reads back what it
 * leaves: its output, exit status, files, PNG images and JSON lines. run_tool builds the
 * environment and arguments, spawns the child, drains its standard output through a pipe until end
 * of file, then reaps it and loads standard error from a file. The JSON side is a
 * recursive-descent reader that moves one offset through the text. GrabTest gives a test its own
 * temporary folder and deletes it afterwards, so results must be read before the test ends.
 */
#include "grab_run.hpp"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

extern char **environ;

namespace grab_test {

std::vector<std::string> ToolRun::lines() const {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

ToolRun run_tool(const fs::path &dir, const std::vector<std::string> &args,
                 const RunOptions &options) {
  // The test's settings, then the defaults, then this process's
  // environment: each name once, as the first of them sets it (qemu-user
  // would take the last of two).
  std::vector<std::string> env_strings;
  std::set<std::string> names;
  const auto add = [&](const std::string &s) {
    // The name is what stands before the first '='. With VCAM_RATE=200 in options.env, the default
    // VCAM_RATE=0 finds its name taken and is dropped.
    if (names.insert(s.substr(0, s.find('='))).second) env_strings.push_back(s);
  };
  for (const std::string &s : options.env) add(s);
  for (const char *s : {"VCAM_RATE=0", "VCAM_SENSOR=1280x960"}) add(s);
  for (char **e = environ; *e; ++e) {
    const std::string s = *e;
    // The camera's and the logging library's settings are the test's own.
    if (s.rfind("VCAM_", 0) != 0 && s.rfind("LOGGER_", 0) != 0) add(s);
  }
  const std::vector<std::string> emulator = tool_emulator();
  // The emulator is a program of the build machine, whose loader would
  // refuse the tool's preload: qemu-user hands it to the tool instead.
  if (!emulator.empty())
    for (std::string &s : env_strings)
      if (s.rfind("LD_PRELOAD=", 0) == 0) s = "QEMU_SET_ENV=" + s;
  // Both arrays point into the strings of env_strings and a, so those vectors must be complete
  // before any address is taken.
  std::vector<char *> envp, argv;
  for (auto &s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> a;
  // The shell replaces itself through exec, so pid stays that of the program started and signals
  // reach it directly. The last "sh" becomes $0, which leaves the command as "$@".
  if (!options.shell_prefix.empty())
    a = {"/bin/sh", "-c", options.shell_prefix + " && exec \"$@\"", "sh"};
  a.insert(a.end(), emulator.begin(), emulator.end());
  a.push_back(options.exe);
  a.insert(a.end(), args.begin(), args.end());
  for (auto &s : a) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  const std::string err_path = (dir / "stderr.txt").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child carries these actions out in order: the write end must become descriptor 1 before
  // the pipe's own descriptors are closed.
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addclose(&fa, out_pipe[1]);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // While the parent holds a write end, the read loop would never see end of file.
  close(out_pipe[1]);
  ToolRun r;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    close(out_pipe[0]);
    return r;
  }
  bool interrupted = false;
  char buf[4096];
  for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    r.out.append(buf, static_cast<std::size_t>(n));
    // The whole of out is searched, not just buf, as the text may be split between two reads. The
    // leading newline means that a line must precede the frame line.
    if (options.interrupt_after_first_frame && !interrupted &&
        r.out.find("\nframe 0 ") != std::string::npos) {
      kill(pid, options.interrupt_signal);
      interrupted = true;
    }
  }
  close(out_pipe[0]);
  int ws = 0;
  // Waiting comes after draining: a child blocked on a full pipe would never exit.
  waitpid(pid, &ws, 0);
  // SIGINT is 2, so a child killed by it gives 130, the same as one that exits with 130 itself.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.err = slurp(err_path);
  return r;
}

std::vector<std::string> tool_emulator() { return {FRAMEFEED_GRAB_EMULATOR}; }

// A file that cannot be opened gives an empty string.
std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A missing folder gives an empty list, so tests can ask what a refused run wrote. Sorting is
// needed because directory order is unspecified.
std::vector<std::string> file_names(const fs::path &folder) {
  std::vector<std::string> v;
  std::error_code ec;
  if (fs::exists(folder, ec))
    for (const auto &e : fs::directory_iterator(folder)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

bool read_png(const fs::path &path, Png &out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Images with colour are read as 3 bytes a pixel, the others as 1. The format must be set before
  // PNG_IMAGE_SIZE, which depends on it.
  out.channels = (image.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
  image.format = out.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
}

// ---- JSON ----------------------------------------------------------------

const Json &Json::operator[](const std::string &key) const {
  // One shared null value answers for absent keys, so chained lookups end in null; has() tells an
  // absent key from a null one.
  static const Json none;
  const auto it = fields.find(key);
  return it == fields.end() ? none : it->second;
}

namespace {

// The methods start at offset i and move it past what they accept; after a failure parse_json
// reports where it stopped.
struct Reader {
  const std::string &t;
  std::size_t i = 0;
  void space() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
  }
  bool literal(const char *word) {
    const std::string w = word;
    if (t.compare(i, w.size(), w) != 0) return false;
    i += w.size();
    return true;
  }
  bool string(std::string &s) {
    if (i >= t.size() || t[i] != '"') return false;
    for (++i; i < t.size() && t[i] != '"'; ++i) {
      if (static_cast<unsigned char>(t[i]) < 0x20) return false;
      if (t[i] != '\\') {
        s += t[i];
        continue;
      }
      if (++i >= t.size()) return false;
      const char c = t[i];
      if (c == 'u') {
        if (i + 4 >= t.size()) return false;
        const long code = std::strtol(t.substr(i + 1, 4).c_str(), nullptr, 16);
        s += static_cast<char>(code < 0x80 ? code : '?');
        i += 4;
      } else {
        // The two strings run in parallel: 'n' is at index 5 of from, and index 5 of to is the
        // newline.
        const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
        const std::size_t k = from.find(c);
        if (k == std::string::npos) return false;
        s += to[k];
      }
    }
    if (i >= t.size()) return false;
    ++i;
    return true;
  }
  bool value(Json &v) {
    space();
    if (i >= t.size()) return false;
    const char c = t[i];
    if (c == '{') {
      v.kind = Json::Kind::object;
      ++i;
      space();
      // The empty object is settled here because the loop demands a key each time round, which
      // also refuses a trailing comma.
      if (i < t.size() && t[i] == '}') return ++i, true;
      for (;;) {
        std::string key;
        space();
        if (!string(key)) return false;
        space();
        if (i >= t.size() || t[i++] != ':') return false;
        if (!value(v.fields[key])) return false;
        space();
        if (i < t.size() && t[i] == ',') {
          ++i;
          continue;
        }
        return i < t.size() && t[i++] == '}';
      }
    }
    if (c == '[') {
      v.kind = Json::Kind::array;
      ++i;
      space();
      if (i < t.size() && t[i] == ']') return ++i, true;
      for (;;) {
        v.items.emplace_back();
        if (!value(v.items.back())) return false;
        space();
        if (i < t.size() && t[i] == ',') {
          ++i;
          continue;
        }
        return i < t.size() && t[i++] == ']';
      }
    }
    if (c == '"') return v.kind = Json::Kind::string, string(v.s);
    if (literal("true")) return v.kind = Json::Kind::boolean, v.b = true, true;
    if (literal("false")) return v.kind = Json::Kind::boolean, true;
    if (literal("null")) return true;
    const char *start = t.c_str() + i;
    char *end = nullptr;
    v.n = std::strtod(start, &end);
    if (end == start) return false;
    v.kind = Json::Kind::number;
    i += static_cast<std::size_t>(end - start);
    return true;
  }
};

}  // namespace

bool parse_json(const std::string &text, Json &out, std::string &error) {
  Reader r{text};
  out = Json{};
  if (r.value(out)) {
    // White space may follow the value but nothing else: "{} x" fails at offset 3.
    r.space();
    if (r.i == text.size()) return true;
  }
  error = "not JSON at offset " + std::to_string(r.i) + ": " + text;
  return false;
}

void GrabTest::SetUp() {
  char tmpl[] = "/tmp/framefeed-grab-test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  // Only the path is set; the folder itself is left for the tool to create.
  out = dir / "frames";
}

void GrabTest::TearDown() { fs::remove_all(dir); }

}  // namespace grab_test
