// Clips: the frame cache, image sequences, the choice of a scene file's
// kind, and what a device shows at its tick.
#define _FILE_OFFSET_BITS 64  // 32-bit readdir and stat fail on 64-bit inode numbers

#include "vcam_clip.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vcam {

// The clip holds one decoded picture, so asking for the same index again costs no read. The
// returned pointer refers to that cache, and a later call with another index overwrites what it
// points to.
const Picture *Clip::frame(int index, std::string &error) {
  if (index == picture_index_) return &picture_;
  // The index is cleared before the read because read() writes straight into picture_. If it fails
  // halfway, the next call for the old index must load again rather than return a damaged picture.
  picture_index_ = -1;
  if (!read(index, picture_, error)) return nullptr;
  picture_index_ = index;
  return &picture_;
}

namespace {

// (No std::filesystem, std::stoll or std::pair: their template instances
// would be among the virtual camera's exported names.)

// The names in a folder; false with the reason.
bool folder_names(const std::string &folder, std::vector<std::string> &names, std::string &error) {
  // Names are appended in whatever order readdir gives, so callers that need play order must sort.
  DIR *dir = opendir(folder.c_str());
  if (!dir) {
    error = text("cannot read the folder %s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  while (const dirent *e = readdir(dir)) {
    // This drops "." and ".." along with hidden files.
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(dir);
  return true;
}

bool all_digits(const std::string &s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "frame-%04d.png": the text before and after one %d conversion (flags 0
// and a width allowed), "%%" standing for "%". False for any other form.
bool number_format(const std::string &name, std::string &before, std::string &after) {
  int conversions = 0;
  std::string *part = &before;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      *part += name[i];
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < name.size() && (std::isdigit(static_cast<unsigned char>(name[j])))) ++j;
    // j - i counts the '%' and the digits, so "%04d" gives 3 and passes while "%123d" gives 4 and
    // is refused. A width is therefore at most 99.
    if (j >= name.size() || name[j] != 'd' || j - i > 3 || ++conversions > 1) return false;
    part = &after;
    i = j;
  }
  return conversions == 1;
}

// The number of a file of a folder sequence: the last run of digits in its
// name before the extension; -1 for a file that is not a PNG, PGM or PPM
// image, or has no number.
long long image_number(const std::string &name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return -1;
  std::string ext = name.substr(dot + 1);
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != "png" && ext != "pgm" && ext != "ppm") return -1;
  std::size_t end = dot;
  while (end > 0 && !std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  std::size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(name[begin - 1]))) --begin;
  // Fifteen digits always fit a long long, so strtoll cannot overflow.
  if (begin == end || end - begin > 15) return -1;
  return std::strtoll(name.substr(begin, end - begin).c_str(), nullptr, 10);
}

// An index turns into a file name in one of two ways: by lookup in files_ when that list is
// filled, otherwise by formatting first_ + index. The list constructor therefore needs at least
// one file, which open_folder ensures.
class Sequence final : public Clip {
 public:
  // The files in play order: a printf name in folder from its first
  // number, or names.
  Sequence(const std::string &path, std::string folder, std::string format, long long first,
           int count)
      : Clip(path), folder_(std::move(folder)), format_(std::move(format)), first_(first) {
    frames_ = count;
  }
  Sequence(const std::string &path, std::vector<std::string> files)
      : Clip(path), files_(std::move(files)) {
    frames_ = static_cast<int>(files_.size());
  }

 protected:
  bool read(int index, Picture &out, std::string &error) override {
    const std::string file = name(index);
    if (load_picture(file, out, error)) return true;
    // The loader's reason goes in as an argument, so the final message names the frame and the
    // file as well as the cause.
    error = text("frame %d (%s): %s", index, file.c_str(), error.c_str());
    return false;
  }

 private:
  std::string name(int index) const {
    if (!files_.empty()) return files_[static_cast<std::size_t>(index)];
    return folder_ + numbered(format_, first_ + index);
  }

 public:
  // Static, so that open_numbered can test names against the format before any Sequence exists. %d
  // takes an int, hence the cast; the caller admits numbers of at most nine digits, which fit.
  static std::string numbered(const std::string &format, long long n) {
    char buffer[4096];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // format holds one %d conversion and no other (number_format).
    std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<int>(n));
#pragma GCC diagnostic pop
    return buffer;
  }

 private:
  std::string folder_;  // with its '/', or empty
  std::string format_;
  long long first_ = 0;
  std::vector<std::string> files_;
};

std::unique_ptr<Clip> open_numbered(const std::string &path, std::string &error) {
  const std::size_t slash = path.rfind('/');
  // The folder keeps its '/', so folder + format is the path again. Only the last part is used as
  // a format, so a '%' in a folder name stays literal.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string format = path.substr(folder.size());
  std::string before, after;
  if (!number_format(format, before, after)) {
    error = "a numbered name takes one %d (for example frame-%04d.png)";
    return nullptr;
  }
  std::vector<std::string> names;
  if (!folder_names(folder.empty() ? "." : folder, names, error)) return nullptr;
  std::vector<long long> numbers;
  for (const std::string &name : names) {
    // The length test leaves at least one character for the number and keeps the two fixed parts
    // from overlapping in a short name.
    if (name.size() <= before.size() + after.size() ||
        name.compare(0, before.size(), before) != 0 ||
        name.compare(name.size() - after.size(), after.size(), after) != 0)
      continue;
    const std::string digits =
        name.substr(before.size(), name.size() - before.size() - after.size());
    if (digits.size() > 9 || !all_digits(digits)) continue;
    const long long n = std::strtoll(digits.c_str(), nullptr, 10);
    // The name the format gives the number must be this one (widths, zeros).
    if (Sequence::numbered(format, n) == name) numbers.push_back(n);
  }
  if (numbers.empty()) {
    error = "no file of the sequence exists";
    return nullptr;
  }
  // A number has just one name that passes the check above, so the list holds no duplicates to
  // break the run count below.
  std::sort(numbers.begin(), numbers.end(), [](long long a, long long b) { return a < b; });
  int count = 1;
  // Play stops at the first gap: files 3, 4, 5 and 9 give a first number of 3 and a count of 3.
  while (static_cast<std::size_t>(count) < numbers.size() && numbers[count] == numbers[0] + count)
    ++count;
  auto clip = std::make_unique<Sequence>(path, folder, format, numbers[0], count);
  // Loading frame 0 here makes an unreadable first file fail the opening, and leaves that picture
  // cached for the first tick.
  if (!clip->frame(0, error)) return nullptr;
  return clip;
}

struct Numbered {
  long long number;
  std::string name;
};

std::unique_ptr<Clip> open_folder(const std::string &path, std::string &error) {
  std::vector<std::string> names;
  if (!folder_names(path, names, error)) return nullptr;
  std::vector<Numbered> found;
  for (std::string &name : names) {
    const long long n = image_number(name);
    // The number is taken before the name is moved out.
    if (n >= 0) found.push_back({n, std::move(name)});
  }
  if (found.empty()) {
    error = "the folder holds no numbered PNG, PGM or PPM files";
    return nullptr;
  }
  // Gaps don't matter here, unlike in a numbered name: 1, 5 and 9 play as three frames. Files
  // sharing a number are all kept, ordered by name so that play order doesn't depend on the
  // folder's listing.
  std::sort(found.begin(), found.end(), [](const Numbered &a, const Numbered &b) {
    return a.number != b.number ? a.number < b.number : a.name < b.name;
  });
  // path isn't empty here, since stat has found it to be a folder, so back() is valid.
  const std::string folder = path.back() == '/' ? path : path + "/";
  std::vector<std::string> files;
  files.reserve(found.size());
  for (Numbered &f : found) files.push_back(folder + f.name);
  auto clip = std::make_unique<Sequence>(path, std::move(files));
  if (!clip->frame(0, error)) return nullptr;
  return clip;
}

}  // namespace

std::unique_ptr<Clip> open_sequence(const std::string &path, std::string &error) {
  struct stat st;
  // The folder test comes first, so a folder with '%' in its name is still read as a folder.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return open_folder(path, error);
  return open_numbered(path, error);
}

bool load_scene(const std::string &path, Scene &out, std::string &error) {
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  // Built in a local, so out keeps its old scene on every failure.
  Scene scene;
  if (path.empty()) {
    error = "no file named";
    return false;
  }
  // A '%' marks a sequence only when no such file exists; an existing "50%.png" loads as a still.
  // st is read only if stat filled it.
  if ((exists && S_ISDIR(st.st_mode)) || (!exists && path.find('%') != std::string::npos)) {
    scene.clip = open_sequence(path, error);
  } else if (is_y4m(path) || (path.size() > 4 && path.compare(path.size() - 4, 4, ".y4m") == 0)) {
    scene.clip = open_y4m(path, error);
  } else {
    if (!load_picture(path, scene.still, error)) return false;
    scene.kind = Scene::Kind::image;
    out = std::move(scene);
    return true;
  }
  if (!scene.clip) return false;
  scene.kind = Scene::Kind::clip;
  out = std::move(scene);
  return true;
}

// Without loop, a clip of 3 frames plays ticks 0 to 2 and is blocked from tick 3 on. With loop,
// only a failed read blocks it.
bool scene_blocked(const Scene &scene, bool loop, std::uint32_t tick) {
  if (scene.kind != Scene::Kind::clip) return false;
  return scene.clip->failed || (!loop && tick >= static_cast<std::uint32_t>(scene.clip->frames()));
}

// On true, out.picture points into the scene, at its still or at the clip's cached frame, and is
// null for a scene of neither kind. On false it is null, though seq and fit are set.
bool scene_shown(Scene &scene, bool loop, Fit fit, std::uint32_t tick, std::uint32_t seq,
                 Shown &out) {
  out = Shown{nullptr, seq, fit};
  if (scene.kind == Scene::Kind::image) out.picture = &scene.still;
  if (scene.kind != Scene::Kind::clip) return true;
  Clip &clip = *scene.clip;
  if (scene_blocked(scene, loop, tick)) return false;
  // With loop, tick 23 of a 10-frame clip shows frame 3. Without it, the blocked test has already
  // kept tick below the frame count, so the remainder changes nothing.
  const int index = static_cast<int>(tick % static_cast<std::uint32_t>(clip.frames()));
  std::string error;
  out.picture = clip.frame(index, error);
  if (!out.picture) {
    // The flag makes scene_blocked stop later calls before they read, so the message isn't
    // repeated at every tick.
    clip.failed = true;
    std::fprintf(stderr, "vcam: VCAM_SCENE %s: %s; the camera stalls\n", clip.path().c_str(),
                 error.c_str());
    return false;
  }
  clip.shown = index;
  return true;
}

}  // namespace vcam
