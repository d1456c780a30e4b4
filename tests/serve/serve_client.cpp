#include "serve_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "grab_run.hpp"

extern char **environ;

namespace serve_test {

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::uint64_t realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

Server::Server(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  std::vector<std::string> env_strings;
  std::set<std::string> names;
  const auto add = [&](const std::string &s) {
    if (names.insert(s.substr(0, s.find('='))).second) env_strings.push_back(s);
  };
  for (const std::string &s : env) add(s);
  for (const char *s : {"VCAM_RATE=30", "VCAM_SENSOR=1280x960"}) add(s);
  for (char **e = environ; *e; ++e) {
    const std::string s = *e;
    if (s.rfind("VCAM_", 0) != 0 && s.rfind("LOGGER_", 0) != 0) add(s);
  }
  std::vector<std::string> a = grab_test::tool_emulator();
  if (!a.empty())
    for (std::string &s : env_strings)
      if (s.rfind("LD_PRELOAD=", 0) == 0) s = "QEMU_SET_ENV=" + s;
  a.push_back(FRAMEFEED_SERVE_EXE);
  a.push_back("--listen");
  a.push_back("127.0.0.1:0");
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char *> argv, envp;
  for (auto &s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto &s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char tmpl[] = "/tmp/framefeed-serve-err.XXXXXX";
  const int err_fd = mkstemp(tmpl);
  err_path_ = tmpl;
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addclose(&fa, out_pipe[1]);
  if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  close(err_fd);
  out_fd_ = out_pipe[0];
  if (pid_ < 0) return;
  // The first line names the address.
  const std::int64_t end = monotonic_ns() + 30000000000;
  while (port_ == 0 && monotonic_ns() < end) {
    read_out(100);
    const std::size_t at = out_.find("http://127.0.0.1:");
    if (at != std::string::npos && out_.find('/', at + 17) != std::string::npos)
      port_ = std::atoi(out_.c_str() + at + 17);
    int ws = 0;
    if (port_ == 0 && waitpid(pid_, &ws, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
  }
}

Server::~Server() {
  if (pid_ > 0) stop(SIGKILL);
  if (out_fd_ >= 0) close(out_fd_);
  std::filesystem::remove(err_path_);
}

void Server::read_out(int wait_ms) {
  pollfd p{out_fd_, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return;
  char buf[4096];
  const ssize_t n = read(out_fd_, buf, sizeof buf);
  if (n > 0) out_.append(buf, static_cast<std::size_t>(n));
}

int Server::stop(int sig, int wait_ms) {
  if (pid_ <= 0) return -1;
  const std::int64_t start = monotonic_ns();
  kill(pid_, sig);
  int ws = 0;
  pid_t done = 0;
  while ((done = waitpid(pid_, &ws, WNOHANG)) == 0 &&
         monotonic_ns() - start < static_cast<std::int64_t>(wait_ms) * 1000000)
    read_out(5);
  stop_took_ns_ = monotonic_ns() - start;
  if (done != pid_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &ws, 0);
    pid_ = -1;
    return -1;
  }
  pid_ = -1;
  for (int i = 0; i < 100; ++i) {
    const std::size_t before = out_.size();
    read_out(0);
    if (out_.size() == before) break;
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

std::string Server::err() const { return grab_test::slurp(err_path_); }

int Server::threads() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

int Server::descriptors() const {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return ec ? -1 : n;
}

int connect_to(int port, int rcvbuf) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string &text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string read_all(int fd, int wait_ms) {
  std::string out;
  const std::int64_t end = monotonic_ns() + static_cast<std::int64_t>(wait_ms) * 1000000;
  for (;;) {
    const std::int64_t left = (end - monotonic_ns()) / 1000000;
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[65536];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Response parse_response(const std::string &raw) {
  Response r;
  const std::size_t end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return r;
  r.status = std::atoi(raw.c_str() + 9);
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    r.headers[name] = line.substr(v);
  }
  r.body = raw.substr(end + 4);
  return r;
}

Response request(int port, const std::string &method, const std::string &path,
                 const std::string &headers, int wait_ms) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  send_all(fd, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
  const Response r = parse_response(read_all(fd, wait_ms));
  close(fd);
  return r;
}

StreamReader::StreamReader(int port, int rcvbuf, const std::string &headers) {
  fd_ = connect_to(port, rcvbuf);
  if (fd_ < 0 || !send_all(fd_, "GET /stream HTTP/1.0\r\n" + headers + "\r\n")) return;
  std::size_t end = std::string::npos;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
    if (!fill(buf_.size() + 1, 10000, 0)) return;
  status_ = parse_response(buf_.substr(0, end + 4)).status;
  buf_.erase(0, end + 4);
}

StreamReader::~StreamReader() {
  if (fd_ >= 0) close(fd_);
}

bool StreamReader::fill(std::size_t need, int wait_ms, double bytes_per_s) {
  const std::int64_t end = monotonic_ns() + static_cast<std::int64_t>(wait_ms) * 1000000;
  while (buf_.size() < need) {
    const std::int64_t left = (end - monotonic_ns()) / 1000000;
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    // A slow reader takes 1 KB at a time, at its pace.
    const std::size_t most = bytes_per_s > 0 ? 1024 : sizeof chunk;
    const ssize_t n = recv(fd_, chunk, most, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    if (bytes_per_s > 0)
      std::this_thread::sleep_for(std::chrono::nanoseconds(
          static_cast<std::int64_t>(static_cast<double>(n) * 1e9 / bytes_per_s)));
  }
  return true;
}

bool StreamReader::next(Part &part, int wait_ms, double bytes_per_s) {
  if (fd_ < 0) return false;
  std::size_t end = std::string::npos;
  part = Part{};
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
    if (!fill(buf_.size() + 1, wait_ms, bytes_per_s)) return false;
  part.first_byte_ns = monotonic_ns();
  const std::string head = buf_.substr(0, end);
  if (head.find("--framefeed-frame--") != std::string::npos) return false;
  const Response h =
      parse_response("HTTP/1.0 200\r\n" + head.substr(head.find("\r\n") + 2) + "\r\n\r\n");
  if (!h.headers.count("content-length")) return false;
  const std::size_t length = std::strtoull(h.headers.at("content-length").c_str(), nullptr, 10);
  part.sequence = std::strtoull(
      h.headers.count("x-sequence") ? h.headers.at("x-sequence").c_str() : "0", nullptr, 10);
  part.capture_ns = std::strtoull(
      h.headers.count("x-timestamp-ns") ? h.headers.at("x-timestamp-ns").c_str() : "0", nullptr,
      10);
  if (!fill(end + 4 + length + 2, wait_ms, bytes_per_s)) return false;
  part.complete_ns = monotonic_ns();
  part.complete_realtime_ns = realtime_ns();
  part.jpeg = buf_.substr(end + 4, length);
  buf_.erase(0, end + 4 + length + 2);
  return true;
}

bool StreamReader::ends_cleanly(int wait_ms) {
  const std::int64_t end = monotonic_ns() + static_cast<std::int64_t>(wait_ms) * 1000000;
  Part p;
  while (next(p, static_cast<int>(std::max<std::int64_t>(1, (end - monotonic_ns()) / 1000000)))) {}
  if (buf_.find("--framefeed-frame--\r\n") == std::string::npos) return false;
  // Then the connection closes.
  return !fill(buf_.size() + 1, 2000, 0) || false;
}

bool decode_jpeg(const std::string &jpeg, Decoded &out) {
  tjhandle h = tjInitDecompress();
  if (!h) return false;
  int w = 0, hgt = 0, sampling = 0, colours = 0;
  const auto *src = reinterpret_cast<const unsigned char *>(jpeg.data());
  bool ok = tjDecompressHeader3(h, src, jpeg.size(), &w, &hgt, &sampling, &colours) == 0;
  if (ok) {
    out.width = w;
    out.height = hgt;
    out.sampling = sampling;
    out.luma.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(hgt));
    ok = tjDecompress2(h, src, jpeg.size(), out.luma.data(), w, w, hgt, TJPF_GRAY, 0) == 0;
  }
  tjDestroy(h);
  return ok;
}

double psnr(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace serve_test
