// framefeed-serve's tests: the tool as a background process on the virtual
// camera, and plain-socket HTTP clients that see every byte it sends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace serve_test {

std::int64_t monotonic_ns();
std::uint64_t realtime_ns();

// The tool, started with its arguments and the camera's settings (env:
// "NAME=value"), listening on a free loopback port.
class Server {
 public:
  Server(const std::vector<std::string> &args, const std::vector<std::string> &env = {});
  ~Server();
  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Sends sig and waits for the end (at most wait_ms): the exit status (or
  // 128 + signal), -1 when it did not end in time (it is killed then).
  int stop(int sig = 2, int wait_ms = 5000);
  std::int64_t stop_took_ns() const { return stop_took_ns_; }
  const std::string &out() const { return out_; }
  std::string err() const;
  // Threads and open descriptors of the process now.
  int threads() const;
  int descriptors() const;

 private:
  void read_out(int wait_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  std::string out_, err_path_;
  std::int64_t stop_took_ns_ = 0;
};

// A loopback TCP connection; -1 when it cannot be made. rcvbuf > 0 sets the
// receive buffer first.
int connect_to(int port, int rcvbuf = 0);
// Sends all of text; false on an error.
bool send_all(int fd, const std::string &text);
// Reads until the peer closes or wait_ms pass; what came.
std::string read_all(int fd, int wait_ms);

struct Response {
  int status = 0;                              // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string &name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};
Response parse_response(const std::string &raw);
// One request on its own connection: method, path, extra header lines.
Response request(int port, const std::string &method, const std::string &path,
                 const std::string &headers = "", int wait_ms = 5000);

// A viewer of /stream that reads parts as they come (an HTTP/1.0 request,
// so the body comes as it is, without chunks).
struct Part {
  std::uint64_t sequence = 0, capture_ns = 0;
  std::string jpeg;
  std::int64_t first_byte_ns = 0, complete_ns = 0;  // monotonic clock
  std::uint64_t complete_realtime_ns = 0;
};
class StreamReader {
 public:
  // rcvbuf: the socket's receive buffer (0: the system's).
  explicit StreamReader(int port, int rcvbuf = 0, const std::string &headers = "");
  ~StreamReader();
  int status() const { return status_; }
  // The next part within wait_ms; false at the end of the stream or after
  // wait_ms. With bytes_per_s > 0 reads at most that fast.
  bool next(Part &part, int wait_ms, double bytes_per_s = 0);
  // True once the stream's closing boundary came, then its end.
  bool ends_cleanly(int wait_ms);

 private:
  bool fill(std::size_t need, int wait_ms, double bytes_per_s);
  int fd_ = -1;
  int status_ = 0;
  std::string buf_;
};

// The luma of a JPEG (TurboJPEG), with its size and sampling (TJSAMP_*).
struct Decoded {
  int width = 0, height = 0, sampling = -1;
  std::vector<std::uint8_t> luma;  // width x height
};
bool decode_jpeg(const std::string &jpeg, Decoded &out);
double psnr(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b);

}  // namespace serve_test
