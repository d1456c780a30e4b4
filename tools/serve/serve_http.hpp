// framefeed-serve: the HTTP side. One event loop (libevent's evhttp) serves
// the page, the MJPEG streams, snapshots and the status, and is handed each
// new frame by the capture side on the same thread.
//
// Fan-out: a frame is encoded once, when anyone watches (or a snapshot asks
// for it), and the same bytes go to every viewer by reference. A viewer
// still busy with an earlier part, or whose socket still holds one, is not
// sent the frame (it counts as skipped): it gets the newest frame once it is
// ready, never a backlog, and nobody waits for it.
#pragma once

#include <event2/event.h>
#include <event2/http.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <framefeed/framefeed.hpp>

#include "serve_jpeg.hpp"

struct bufferevent;

namespace serve {

// The monotonic clock in nanoseconds.
std::int64_t monotonic_ns();

struct Settings {
  std::string device, requested;
  bool colour = false;
  int quality = 80;
  int max_viewers = 16;
  int request_timeout_ms = 5000;
  int max_header_bytes = 8192;
  // "user:password" pairs; empty: no authentication.
  std::vector<std::string> credentials;
};

// What the run did, for the summary; the frames delivered and missed are
// the loader's own totals (Loader::stats()).
struct Totals {
  std::uint64_t encodes = 0;
  std::int64_t encode_ns = 0;  // summed
  std::uint64_t parts = 0, skipped = 0, bytes = 0, snapshots = 0;
  std::uint64_t viewers = 0;  // streams served in all
  std::size_t viewers_max = 0;
  std::uint64_t refused = 0;  // answers of 4xx and 5xx
  // Driver clock: the first and the newest frame's capture, and how many
  // frames came in between them (both counted).
  std::uint64_t first_capture_ns = 0, last_capture_ns = 0, frames = 0;
  double rate() const;
};

class Server {
 public:
  // The loader is only read (its description and totals); it outlives the
  // server.
  Server(event_base *base, const framefeed::Loader &loader, Settings settings);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Binds host:port; "" on success (port() then tells the port), else why.
  std::string listen(const std::string &host, int port);
  int port() const { return port_; }

  // The newest frame: kept (for /snapshot), and encoded and sent when
  // anyone watches. The frame before it is given back.
  void frame(framefeed::Frame &&frame);
  // The camera went silent (false) or delivers again (true).
  void set_signal(bool signal) { signal_ = signal; }
  bool signal() const { return signal_; }
  // An encode failed: its reason, once ("" while none did).
  const std::string &failure() const { return failure_; }

  // Ends every stream with its closing boundary; drained() is true once
  // every stream's bytes have left (or their connections have closed).
  void end_streams();
  bool drained() const;
  std::size_t viewers() const { return viewers_.size(); }
  const Totals &totals() const { return totals_; }
  // The delivered size, "" before the first frame.
  std::string delivered() const;
  // Frames per second over the last frames, 0 while unknown.
  double recent_rate() const;

 private:
  struct Viewer;
  struct Connection;

  static void on_request(evhttp_request *req, void *arg);
  static bufferevent *on_connection(event_base *base, void *arg);
  static void on_deadline(evutil_socket_t, short, void *arg);
  static void on_part_written(evhttp_connection *conn, void *arg);
  static void on_viewer_closed(evhttp_connection *conn, void *arg);

  void handle(evhttp_request *req);
  bool authorised(evhttp_request *req) const;
  void refuse(evhttp_request *req, int code, const char *reason, const std::string &text);
  void serve_page(evhttp_request *req);
  void serve_status(evhttp_request *req);
  void serve_snapshot(evhttp_request *req);
  void serve_stream(evhttp_request *req);
  void send_part(Viewer &v, const JpegRef &jpeg);
  void drop_viewer(Viewer *v);
  JpegRef encoded();  // the newest frame's JPEG, encoded on first use
  void common_headers(evhttp_request *req);

  event_base *base_;
  const framefeed::Loader &loader_;
  Settings settings_;
  evhttp *http_ = nullptr;
  int port_ = 0;
  std::string host_;
  JpegEncoder encoder_;
  framefeed::Frame newest_;  // newest_.info(): where it stands
  JpegRef jpeg_;             // of newest_, once encoded
  JpegRef last_jpeg_;        // the last one encoded
  bool signal_ = false;
  bool ending_ = false;
  std::string failure_;
  std::list<std::unique_ptr<Viewer>> viewers_;
  std::map<bufferevent *, std::unique_ptr<Connection>> connections_;
  std::uint64_t next_viewer_ = 1;
  std::vector<std::string> expected_;  // the credentials as Basic tokens
  Totals totals_;
  static constexpr unsigned kRateFrames = 32;
  std::uint64_t rate_times_[kRateFrames] = {};
  unsigned rate_count_ = 0;
};

}  // namespace serve
