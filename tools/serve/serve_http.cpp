/*
 * Serves camera pictures over HTTP from one libevent loop. An accepted connection gets a deadline;
 * its request goes to handle(), which checks it and passes it to the page, status, snapshot or
 * stream code. Frames arrive through frame(), which replaces the newest one, clears the cached
 * JPEG and sends a fresh one to the viewers that are ready. The JPEG cache, viewer list and totals
 * are shared without locks, so calls must come from the loop's thread. To stop, call
 * end_streams(), keep the loop running until drained() is true, then destroy the server.
 */
#include "serve_http.hpp"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/keyvalq_struct.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "grab_support.hpp"
#include "serve_page.hpp"

namespace serve {

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast comes before the multiplication, so the product is 64 bits wide even where time_t is
  // narrower.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

// The stream's Content-Type, every part's first line and the closing line must all carry this same
// text, or a client cannot split the parts.
constexpr const char *kBoundary = "framefeed-frame";
// 4 << 20 is 4194304 bytes, or 4 MiB.
constexpr std::size_t kMaxWrite = 4 << 20;

// Wall-clock time for the status answer. It can jump when the clock is set, so durations use
// monotonic_ns() instead.
std::uint64_t realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// Turns three bytes into four digits of 6 bits each: "a:b" is 61 3A 62 in hex, which splits into
// 24, 19, 41, 34 and gives "YTpi".
std::string base64(const std::string &in) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // Without the unsigned char casts a byte of 0x80 or more could be sign-extended and overwrite
    // the bits of its neighbours.
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                       static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += digits[(v >> s) & 63];
  }
  // One or two bytes are left over, and '=' fills the group up to four characters: "a" alone gives
  // "YQ==", while two bytes give three digits and one '='.
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < in.size() ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Equal texts, in a time that depends on the expected text's length only.
bool same_secret(const std::string &given, const std::string &expected) {
  // A difference in length is recorded here and the loop still runs in full. A short text is
  // compared as if padded with zero bytes; the extra tail of a long one needs no look, as diff is
  // already set.
  unsigned diff = given.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i]) ^
            static_cast<unsigned char>(i < given.size() ? given[i] : 0);
  return diff == 0;
}

// Hands a JPEG's bytes to an evbuffer by reference; the bytes live until the
// last buffer that holds them lets go.
void add_jpeg(evbuffer *buf, const JpegRef &jpeg) {
  // A heap copy of the shared pointer keeps the JPEG alive while libevent refers to its bytes. The
  // cleanup callback deletes it; if the reference cannot be added, it is deleted here instead.
  auto *hold = new JpegRef(jpeg);
  if (evbuffer_add_reference(
          buf, jpeg->bytes.data(), jpeg->bytes.size(),
          [](const void *, size_t, void *arg) { delete static_cast<JpegRef *>(arg); }, hold) != 0)
    delete hold;
}

std::string peer_of(evhttp_connection *conn) {
  char *address = nullptr;
  ev_uint16_t port = 0;
  evhttp_connection_get_peer(conn, &address, &port);
  std::string host = address ? address : "?";
  // An IPv6 address gets brackets so that its colons stay apart from the port's: "::1" with port
  // 8080 becomes "[::1]:8080".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace

double Totals::rate() const {
  // The rate counts intervals, not frames: 31 frames over one second are 30 per second. The check
  // also keeps the unsigned subtraction from wrapping and the division from meeting zero.
  if (frames < 2 || last_capture_ns <= first_capture_ns) return 0;
  return static_cast<double>(frames - 1) * 1e9 /
         static_cast<double>(last_capture_ns - first_capture_ns);
}

// One stream: its request, what it was sent and what it skipped.
struct Server::Viewer {
  // viewers_ owns each Viewer through a unique_ptr, so its address stays fixed while libevent
  // callbacks hold it as a raw pointer.
  Server *server = nullptr;
  evhttp_request *req = nullptr;
  evhttp_connection *conn = nullptr;
  std::uint64_t id = 0;
  std::string peer;
  std::uint64_t since_ns = 0;
  std::uint64_t sent = 0, skipped = 0, bytes = 0;
  bool busy = false;  // a part is still in its output buffer
  // Set by end_streams(). From then on no more parts are sent, and the close callback leaves the
  // request to evhttp.
  bool ended = false;
};

// An accepted connection until it has sent a whole request, or for
// request_timeout_ms at most: then its socket is shut down. The reference
// on its bufferevent keeps the descriptor open (and so its number unused)
// until then, however early the connection itself goes.
struct Server::Connection {
  Server *server = nullptr;
  bufferevent *bev = nullptr;
  event *deadline = nullptr;
  // Set by handle() once a request has arrived; on_deadline() then leaves the socket alone.
  bool answered = false;
};

// encoder_ reads settings_.quality, which works because the class declares settings_ before
// encoder_; members are initialised in declaration order.
Server::Server(event_base *base, const framefeed::Loader &loader, Settings settings)
    : base_(base), loader_(loader), settings_(std::move(settings)), encoder_(settings_.quality) {
  // Encoded once here, so that authorised() can compare tokens without decoding what a client
  // sent.
  for (const std::string &c : settings_.credentials) expected_.push_back(base64(c));
}

Server::~Server() {
  // The streams first: their close callbacks name viewers.
  for (auto &v : viewers_)
    if (v->conn) evhttp_connection_set_closecb(v->conn, nullptr, nullptr);
  // evhttp and the timers below belong to the event base, so the base must outlive the server.
  if (http_) evhttp_free(http_);
  // What remains here are connections whose deadline has not fired yet; on_deadline() has already
  // released the others.
  for (auto &[bev, c] : connections_) {
    event_free(c->deadline);
    bufferevent_decref(bev);
  }
}

std::string Server::listen(const std::string &host, int port) {
  http_ = evhttp_new(base_);
  if (!http_) return "cannot start the HTTP server";
  evhttp_set_max_headers_size(http_, settings_.max_header_bytes);
  evhttp_set_max_body_size(http_, 4096);
  // Every method reaches the handler, which answers 405 to all but GET and
  // HEAD (evhttp itself would answer 501).
  evhttp_set_allowed_methods(http_, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD |
                                        EVHTTP_REQ_PUT | EVHTTP_REQ_DELETE | EVHTTP_REQ_OPTIONS |
                                        EVHTTP_REQ_TRACE | EVHTTP_REQ_CONNECT | EVHTTP_REQ_PATCH);
  // Idle connections and stalled writes.
  timeval idle{};
  // Whole seconds, at least one: 5000 ms gives 5, while 900 ms would divide to 0 and is raised to
  // 1.
  idle.tv_sec = std::max(1, settings_.request_timeout_ms / 1000);
  evhttp_set_timeout_tv(http_, &idle);
  evhttp_set_bevcb(http_, on_connection, this);
  evhttp_set_gencb(http_, on_request, this);
  evhttp_bound_socket *bound =
      evhttp_bind_socket_with_handle(http_, host.c_str(), static_cast<ev_uint16_t>(port));
  // If the failed bind left errno at zero, the message falls back to "address in use" rather than
  // reporting success as the reason.
  if (!bound)
    return "cannot listen on " + host + ":" + std::to_string(port) + ": " +
           std::strerror(errno ? errno : EADDRINUSE);
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // The port is read back from the socket, since a requested port of 0 lets the kernel choose one.
  if (getsockname(evhttp_bound_socket_get_fd(bound), reinterpret_cast<sockaddr *>(&addr), &len) ==
      0)
    port_ = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port
                                             : reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
  host_ = host;
  return {};
}

bufferevent *Server::on_connection(event_base *base, void *arg) {
  auto *self = static_cast<Server *>(arg);
  // No descriptor yet, hence -1: evhttp attaches the accepted socket afterwards. The socket closes
  // when the last reference to the bufferevent goes.
  bufferevent *bev = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
  if (!bev) return nullptr;
  auto c = std::make_unique<Connection>();
  c->server = self;
  c->bev = bev;
  c->deadline = evtimer_new(base, on_deadline, c.get());
  if (!c->deadline) return bev;
  // Balanced by the decref in on_deadline(), or in the destructor if the timer has not fired by
  // then.
  bufferevent_incref(bev);
  timeval limit{};
  // Split into seconds and microseconds: 5500 ms becomes 5 s and 500000 us.
  limit.tv_sec = self->settings_.request_timeout_ms / 1000;
  limit.tv_usec = (self->settings_.request_timeout_ms % 1000) * 1000;
  evtimer_add(c->deadline, &limit);
  // Moving the unique_ptr leaves the Connection where it is, so the pointer given to the timer
  // stays valid.
  self->connections_.emplace(bev, std::move(c));
  return bev;
}

// Runs once per connection, answered or not, and releases its bookkeeping. A stream that is
// already running goes on undisturbed.
void Server::on_deadline(evutil_socket_t, short, void *arg) {
  auto *c = static_cast<Connection *>(arg);
  Server *self = c->server;
  bufferevent *bev = c->bev;
  // Still no whole request: evhttp sees the end of the connection and frees it.
  if (!c->answered) {
    const evutil_socket_t fd = bufferevent_getfd(bev);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    // Counted as refused although no answer is sent.
    ++self->totals_.refused;
  }
  event_free(c->deadline);
  // This destroys *c, which is why the timer is freed before it and the bufferevent was copied to
  // a local.
  self->connections_.erase(bev);
  bufferevent_decref(bev);
}

void Server::on_request(evhttp_request *req, void *arg) { static_cast<Server *>(arg)->handle(req); }

// Headers are appended, not replaced, so this must run once per reply. refuse() calls it too, so a
// handler calls it only after its last chance to refuse.
void Server::common_headers(evhttp_request *req) {
  evkeyvalq *out = evhttp_request_get_output_headers(req);
  evhttp_add_header(out, "Cache-Control", "no-store");
  evhttp_add_header(out, "X-Content-Type-Options", "nosniff");
  // One request per connection: the time limit on sending a request then
  // covers every request.
  evhttp_add_header(out, "Connection", "close");
}

// evhttp sends a body for HEAD too: the answer to HEAD states its length only.
static void reply(evhttp_request *req, int code, const char *reason, evbuffer *body) {
  // The length is taken and set before the body is drained; otherwise evhttp would work it out
  // from the emptied buffer and announce 0.
  if (evhttp_request_get_command(req) == EVHTTP_REQ_HEAD && body) {
    const std::string length = std::to_string(evbuffer_get_length(body));
    evhttp_add_header(evhttp_request_get_output_headers(req), "Content-Length", length.c_str());
    evbuffer_drain(body, evbuffer_get_length(body));
  }
  evhttp_send_reply(req, code, reason, body);
}

// Sends the answer at once, so callers add extra headers such as Allow or Retry-After before
// calling it.
void Server::refuse(evhttp_request *req, int code, const char *reason, const std::string &text) {
  ++totals_.refused;
  common_headers(req);
  evkeyvalq *out = evhttp_request_get_output_headers(req);
  evhttp_add_header(out, "Content-Type", "text/plain; charset=utf-8");
  evbuffer *body = evbuffer_new();
  evbuffer_add(body, text.data(), text.size());
  evbuffer_add(body, "\n", 1);
  reply(req, code, reason, body);
  // Sending moves the contents out of the buffer, but the buffer itself stays ours to free.
  evbuffer_free(body);
}

bool Server::authorised(evhttp_request *req) const {
  // With no credentials configured, every request passes.
  if (expected_.empty()) return true;
  const char *given = evhttp_find_header(evhttp_request_get_input_headers(req), "Authorization");
  if (!given) return false;
  const std::string text = given;
  // The scheme's name in any case, then the token.
  if (text.size() < 6 || strncasecmp(text.c_str(), "basic ", 6) != 0) return false;
  // Further spaces are skipped: in "BASIC   YTpi" the token starts at index 8.
  std::size_t start = 6;
  while (start < text.size() && text[start] == ' ') ++start;
  const std::string token = text.substr(start);
  bool match = false;
  // There is no early exit on a match, so the time taken does not depend on which credential
  // fitted.
  for (const std::string &e : expected_) match |= same_secret(token, e);
  return match;
}

// The order of the checks decides the answer: shutdown gives 503, then credentials 401, path 404
// and method 405. A wrong path without credentials therefore gets 401.
void Server::handle(evhttp_request *req) {
  evhttp_connection *conn = evhttp_request_get_connection(req);
  if (conn) {
    bufferevent *bev = evhttp_connection_get_bufferevent(conn);
    auto it = connections_.find(bev);
    // The entry stays in the map until its timer fires. It may also be gone by now, hence the
    // check.
    if (it != connections_.end()) it->second->answered = true;
    // A part's last bytes leave at once: Nagle's algorithm would hold them
    // until the peer acknowledges the rest, and a peer that delays its
    // acknowledgements would add tens of milliseconds to every picture.
    const int on = 1;
    if (const evutil_socket_t fd = bev ? bufferevent_getfd(bev) : -1; fd >= 0)
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  const evhttp_uri *uri = evhttp_request_get_evhttp_uri(req);
  const char *path_text = uri ? evhttp_uri_get_path(uri) : nullptr;
  // The path comes without its query, so "/status?x=1" is served as "/status"; a missing or empty
  // path counts as "/".
  const std::string path = path_text && *path_text ? path_text : "/";
  const evhttp_cmd_type method = evhttp_request_get_command(req);
  if (ending_) return refuse(req, 503, "Service Unavailable", "the server is stopping");
  if (!authorised(req)) {
    evhttp_add_header(evhttp_request_get_output_headers(req), "WWW-Authenticate",
                      "Basic realm=\"framefeed-serve\", charset=\"UTF-8\"");
    return refuse(req, 401, "Unauthorized", "this camera needs a user name and password");
  }
  static const char *const paths[] = {"/", "/stream", "/snapshot", "/status"};
  // Compares the text exactly: "/stream/" is not "/stream" and gets 404.
  if (std::find(std::begin(paths), std::end(paths), path) == std::end(paths))
    return refuse(req, 404, "Not Found",
                  "no such page: the camera serves /, /stream, /snapshot and /status");
  if (method != EVHTTP_REQ_GET && method != EVHTTP_REQ_HEAD) {
    evhttp_add_header(evhttp_request_get_output_headers(req), "Allow", "GET, HEAD");
    return refuse(req, 405, "Method Not Allowed", "only GET and HEAD are served");
  }
  if (path == "/") return serve_page(req);
  if (path == "/status") return serve_status(req);
  if (path == "/snapshot") return serve_snapshot(req);
  // The only path left is "/stream". A new entry in paths needs its own branch above, or it would
  // be served as a stream.
  serve_stream(req);
}

void Server::serve_page(evhttp_request *req) {
  common_headers(req);
  evkeyvalq *out = evhttp_request_get_output_headers(req);
  evhttp_add_header(out, "Content-Type", "text/html; charset=utf-8");
  // Nothing but the page's own inline script and style.
  evhttp_add_header(out, "Content-Security-Policy",
                    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                    "img-src 'self' blob: data:; connect-src 'self'; worker-src blob:");
  const std::string &html = page_html();
  evbuffer *body = evbuffer_new();
  // The page is lent to the buffer, not copied, so the string behind page_html() must stay
  // unchanged until the reply has left.
  evbuffer_add_reference(body, html.data(), html.size(), nullptr, nullptr);
  reply(req, 200, "OK", body);
  evbuffer_free(body);
}

std::string Server::delivered() const {
  if (!totals_.frames) return {};
  const ldr_info &info = loader_.info();
  return std::to_string(info.width) + "x" + std::to_string(info.height);
}

double Server::recent_rate() const {
  // rate_times_ is a ring in which rate_count_ % kRateFrames is the next slot. After 40 frames n
  // is 32, the newest time is in slot 7 and the oldest in slot 8, with 31 intervals between them.
  const unsigned n = std::min(rate_count_, kRateFrames);
  if (n < 2) return 0;
  const std::uint64_t last = rate_times_[(rate_count_ - 1) % kRateFrames];
  const std::uint64_t first = rate_times_[(rate_count_ - n) % kRateFrames];
  return last > first ? static_cast<double>(n - 1) * 1e9 / static_cast<double>(last - first) : 0;
}

void Server::serve_status(evhttp_request *req) {
  common_headers(req);
  evhttp_add_header(evhttp_request_get_output_headers(req), "Content-Type", "application/json");
  evbuffer *body = evbuffer_new();
  const Totals &t = totals_;
  const ldr_info &info = loader_.info();
  const ldr_stats stats = loader_.stats();
  const ldr_frame_meta &meta = newest_.info();
  // The casts make each argument match its printf format whatever the field's own type. Values
  // with nothing behind them yet, such as the mean before any encode, are written as 0.
  evbuffer_add_printf(
      body,
      "{\"device\":%s,\"requested\":%s,\"width\":%d,\"height\":%d,\"colour\":%s,"
      "\"quality\":%d,\"signal\":%s,\"rate_fps\":%.3f,\"interval_ns\":%llu,"
      "\"frames\":%llu,\"missed\":%llu,\"sequence\":%llu,\"timestamp_ns\":%llu,"
      "\"delivery_ns\":%lld,\"encodes\":%llu,\"encode_ns_last\":%lld,\"encode_ns_mean\":%lld,"
      "\"jpeg_bytes_last\":%zu,\"now_ns\":%llu,\"max_viewers\":%d,\"viewers\":[",
      grab::json_string(settings_.device).c_str(), grab::json_string(settings_.requested).c_str(),
      info.width, info.height, info.colour ? "true" : "false", settings_.quality,
      signal_ ? "true" : "false", recent_rate(), static_cast<unsigned long long>(meta.interval_ns),
      static_cast<unsigned long long>(stats.delivered),
      static_cast<unsigned long long>(stats.missed), static_cast<unsigned long long>(meta.sequence),
      static_cast<unsigned long long>(meta.timestamp),
      static_cast<long long>(meta.timestamp ? meta.delivered_ns - meta.timestamp : 0),
      static_cast<unsigned long long>(t.encodes),
      static_cast<long long>(last_jpeg_ ? last_jpeg_->encode_ns : 0),
      static_cast<long long>(t.encodes ? t.encode_ns / static_cast<std::int64_t>(t.encodes) : 0),
      last_jpeg_ ? last_jpeg_->bytes.size() : std::size_t{0},
      static_cast<unsigned long long>(realtime_ns()), settings_.max_viewers);
  // The comma goes before every viewer but the first, so the array is valid JSON with no viewers
  // as well.
  bool first = true;
  for (const auto &v : viewers_) {
    evbuffer_add_printf(
        body,
        "%s{\"id\":%llu,\"peer\":%s,\"since_ns\":%llu,\"sent\":%llu,"
        "\"skipped\":%llu,\"bytes\":%llu}",
        first ? "" : ",", static_cast<unsigned long long>(v->id),
        grab::json_string(v->peer).c_str(), static_cast<unsigned long long>(v->since_ns),
        static_cast<unsigned long long>(v->sent), static_cast<unsigned long long>(v->skipped),
        static_cast<unsigned long long>(v->bytes));
    first = false;
  }
  evbuffer_add_printf(body, "]}\n");
  reply(req, 200, "OK", body);
  evbuffer_free(body);
}

JpegRef Server::encoded() {
  // Returns the cached JPEG, or null while there is no frame. frame() clears the cache, so jpeg_
  // belongs to newest_ whenever it is set.
  if (jpeg_ || !newest_) return jpeg_;
  auto j = std::make_shared<Jpeg>();
  const std::int64_t t0 = monotonic_ns();
  if (!encoder_.encode(newest_.luma(), newest_.cb(), newest_.cr(), j->bytes)) {
    // The first reason is kept and later ones are dropped. jpeg_ stays null, so the next caller
    // tries the same frame again.
    if (failure_.empty()) failure_ = "cannot encode a frame as JPEG: " + encoder_.error();
    return nullptr;
  }
  j->encode_ns = monotonic_ns() - t0;
  j->width = newest_.width();
  j->height = newest_.height();
  // This is the frame's timestamp, not its capture_ns field, which frame() uses for the rates.
  // Don't mix the two.
  j->capture_ns = newest_.info().timestamp;
  j->sequence = newest_.info().sequence;
  ++totals_.encodes;
  totals_.encode_ns += j->encode_ns;
  jpeg_ = j;
  // Survives the reset of jpeg_ in frame(), so the status can report the last encode even when the
  // newest frame has none.
  last_jpeg_ = j;
  return jpeg_;
}

void Server::serve_snapshot(evhttp_request *req) {
  // signal_ is not consulted: while the camera is silent the last frame is still served, and
  // X-Timestamp-Ns tells its age.
  const JpegRef j = encoded();
  if (!j) {
    evhttp_add_header(evhttp_request_get_output_headers(req), "Retry-After", "1");
    return refuse(req, 503, "Service Unavailable",
                  failure_.empty() ? "no frame from the camera yet" : failure_);
  }
  ++totals_.snapshots;
  common_headers(req);
  evkeyvalq *out = evhttp_request_get_output_headers(req);
  evhttp_add_header(out, "Content-Type", "image/jpeg");
  evhttp_add_header(out, "X-Timestamp-Ns", std::to_string(j->capture_ns).c_str());
  evhttp_add_header(out, "X-Sequence", std::to_string(j->sequence).c_str());
  evbuffer *body = evbuffer_new();
  add_jpeg(body, j);
  reply(req, 200, "OK", body);
  evbuffer_free(body);
}

void Server::serve_stream(evhttp_request *req) {
  if (viewers_.size() >= static_cast<std::size_t>(settings_.max_viewers)) {
    evhttp_add_header(evhttp_request_get_output_headers(req), "Retry-After", "5");
    return refuse(req, 503, "Service Unavailable",
                  "this camera already has " + std::to_string(viewers_.size()) +
                      " viewers, the most it serves (--max-viewers)");
  }
  common_headers(req);
  const std::string type = std::string("multipart/x-mixed-replace; boundary=") + kBoundary;
  evhttp_add_header(evhttp_request_get_output_headers(req), "Content-Type", type.c_str());
  // HEAD gets the headers alone and does not become a viewer.
  if (evhttp_request_get_command(req) == EVHTTP_REQ_HEAD) {
    evhttp_send_reply(req, 200, "OK", nullptr);
    return;
  }
  evhttp_connection *conn = evhttp_request_get_connection(req);
  auto v = std::make_unique<Viewer>();
  v->server = this;
  v->req = req;
  v->conn = conn;
  v->id = next_viewer_++;
  v->peer = peer_of(conn);
  v->since_ns = realtime_ns();
  // From here the connection's end leads to on_viewer_closed(), which destroys the Viewer.
  evhttp_connection_set_closecb(conn, on_viewer_closed, v.get());
  evhttp_send_reply_start(req, 200, "OK");
  // A stream is idle while the camera is silent: no read time-out, and a
  // write that makes no progress for the request time-out ends it.
  const timeval stalled{settings_.request_timeout_ms / 1000,
                        (settings_.request_timeout_ms % 1000) * 1000};
  bufferevent *bev = evhttp_connection_get_bufferevent(conn);
  bufferevent_set_timeouts(bev, nullptr, &stalled);
  // A part leaves in as few writes as the socket takes, rather than in
  // libevent's default pieces of 16 KB, one turn of the loop each.
  bufferevent_set_max_single_write(bev, kMaxWrite);
  // Taken before the move below, which leaves v empty.
  Viewer &ref = *v;
  // Listed before the first part goes out, so that its X-Viewers header counts this viewer too.
  viewers_.push_back(std::move(v));
  ++totals_.viewers;
  totals_.viewers_max = std::max(totals_.viewers_max, viewers_.size());
  // The picture at once, while the camera delivers.
  if (signal_)
    if (const JpegRef j = encoded()) send_part(ref, j);
}

void Server::send_part(Viewer &v, const JpegRef &jpeg) {
  evbuffer *buf = evbuffer_new();
  evbuffer_add_printf(buf,
                      "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n"
                      "X-Timestamp-Ns: %llu\r\nX-Sequence: %llu\r\nX-Viewers: %zu\r\n\r\n",
                      kBoundary, jpeg->bytes.size(),
                      static_cast<unsigned long long>(jpeg->capture_ns),
                      static_cast<unsigned long long>(jpeg->sequence), viewers_.size());
  add_jpeg(buf, jpeg);
  // This line break ends the part and is not in its Content-Length, which covers the JPEG alone.
  evbuffer_add(buf, "\r\n", 2);
  const std::size_t length = evbuffer_get_length(buf);
  // Holds back further parts until on_part_written() clears it.
  v.busy = true;
  ++v.sent;
  v.bytes += length;
  ++totals_.parts;
  totals_.bytes += length;
  // Moves the contents of buf, including the reference to the JPEG, to the connection; only the
  // empty buffer is freed next.
  evhttp_send_reply_chunk_with_cb(v.req, buf, on_part_written, &v);
  evbuffer_free(buf);
}

// The part has left libevent's buffer, but the kernel may still hold some of it, so frame() also
// asks unsent_bytes().
void Server::on_part_written(evhttp_connection *, void *arg) {
  static_cast<Viewer *>(arg)->busy = false;
}

void Server::on_viewer_closed(evhttp_connection *, void *arg) {
  auto *v = static_cast<Viewer *>(arg);
  // A stream that its viewer ended: evhttp has taken the request off the
  // connection and leaves it to us, as its reply was not complete.
  if (!v->ended && evhttp_request_get_connection(v->req) == nullptr) evhttp_request_free(v->req);
  // Destroys *v, so it must come last.
  v->server->drop_viewer(v);
}

void Server::drop_viewer(Viewer *v) {
  viewers_.remove_if([v](const std::unique_ptr<Viewer> &p) { return p.get() == v; });
}

// Bytes of the viewer's socket not sent yet: its peer's window is full.
// (Bytes sent but not yet acknowledged do not count: on loopback a delayed
// acknowledgement holds them for tens of milliseconds.) Where that count is
// not known (an emulator that lacks the request), everything not yet
// acknowledged counts.
static int unsent_bytes(evhttp_connection *conn) {
  bufferevent *bev = evhttp_connection_get_bufferevent(conn);
  const evutil_socket_t fd = bev ? bufferevent_getfd(bev) : -1;
  int queued = 0;
  if (fd < 0) return 0;
  if (ioctl(fd, SIOCOUTQNSD, &queued) == 0) return queued;
  // If neither request works the answer is 0, and busy alone decides whether the viewer is ready.
  return ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

void Server::frame(framefeed::Frame &&f) {
  newest_ = std::move(f);  // gives the frame before back
  // Without this, encoded() would return the earlier frame's JPEG. Viewers still receiving that
  // one hold their own references.
  jpeg_.reset();
  signal_ = true;
  const std::uint64_t captured = newest_.info().capture_ns;
  if (totals_.frames++ == 0) totals_.first_capture_ns = captured;
  totals_.last_capture_ns = captured;
  rate_times_[rate_count_++ % kRateFrames] = captured;
  // The counts and times above are updated first, so the rates are right even when nobody watches
  // and nothing is encoded.
  if (viewers_.empty() || ending_) return;
  const JpegRef j = encoded();
  if (!j) return;
  for (auto &v : viewers_) {
    if (v->ended) continue;
    // With three viewers of which one is busy, the frame costs one encode, two parts and one skip.
    if (v->busy || unsent_bytes(v->conn) > 0) {
      ++v->skipped;
      ++totals_.skipped;
      continue;
    }
    send_part(*v, j);
  }
}

void Server::end_streams() {
  // From now on handle() answers 503 and frame() sends nothing more.
  ending_ = true;
  for (auto &v : viewers_) {
    if (v->ended) continue;
    // A second call skips this viewer, so its closing boundary is sent once.
    v->ended = true;
    evbuffer *buf = evbuffer_new();
    evbuffer_add_printf(buf, "--%s--\r\n", kBoundary);
    evhttp_send_reply_chunk(v->req, buf);
    evbuffer_free(buf);
    evhttp_send_reply_end(v->req);
  }
}

// A viewer leaves the list when its connection closes, so the loop must keep running for this to
// become true.
bool Server::drained() const { return viewers_.empty(); }

}  // namespace serve
