// framefeed-serve: serves one camera over HTTP: a live page, an MJPEG stream,
// snapshots and a JSON status, to many viewers at once.
//
// One thread does everything: libevent's loop watches the listening socket,
// the connections and the loader's wait descriptor (ldr_wait_fd), so a frame
// is loaded the moment it is there, encoded once when anyone watches, and
// handed to every viewer that is ready for it. No thread or queue is added
// per viewer or per frame.
//
// On development builds the tool is linked with the virtual camera; on the
// camera it reaches the real driver.

#include <event2/event.h>
#include <logger.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <framefeed/framefeed.hpp>

#include "grab_messages.hpp"
#include "grab_signals.hpp"
#include "grab_support.hpp"
#include "serve_http.hpp"
#include "serve_options.hpp"

#pragma weak vcam_set_scene_pattern
extern "C" void vcam_set_scene_pattern(void);

namespace {

int fail(const std::string &explanation) {
  std::cerr << "framefeed-serve: " << explanation << "\n";
  return 1;
}

// The credentials of --auth-file: one user:password a line; blank lines and
// lines that begin with # are skipped. Empty (with why) when the file cannot
// be used: missing, readable by others than its owner, or without an entry.
std::vector<std::string> read_credentials(const std::string &path, std::string &why) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    why = "cannot read the --auth-file " + path + ": " + std::strerror(errno);
    return {};
  }
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    why = "the --auth-file " + path + " can be read by others than its owner (chmod 600 " + path +
          ")";
    return {};
  }
  std::ifstream in(path);
  if (!in) {
    why = "cannot read the --auth-file " + path;
    return {};
  }
  std::vector<std::string> credentials;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == line.size()) {
      why = "the --auth-file " + path + ", line " + std::to_string(number) + ": not user:password";
      return {};
    }
    credentials.push_back(line);
  }
  if (credentials.empty()) why = "the --auth-file " + path + " holds no user:password line";
  return credentials;
}

std::string url_of(const std::string &host, int port) {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "http://" + h + ":" + std::to_string(port) + "/";
}

// The capture side, driven by the event loop.
struct Capture {
  framefeed::Loader *loader = nullptr;
  serve::Server *server = nullptr;
  event_base *base = nullptr;
  std::int64_t last_frame_mono = 0;
  std::int64_t started_mono = 0;
  int timeout_ms = 0;
  std::string failure;  // ends the run
  bool woken = false;

  void stop(std::string why) {
    if (failure.empty()) failure = std::move(why);
    event_base_loopbreak(base);
  }

  // Takes every frame that is there; the load that finds none arms the
  // descriptor for the next.
  void ready() {
    for (;;) {
      grab::library_messages_begin();
      auto got = loader->load(std::chrono::milliseconds(0));
      if (got) {
        last_frame_mono = serve::monotonic_ns();
        last_interval = static_cast<std::int64_t>(got->info().interval_ns);
        server->frame(std::move(*got));
        if (!server->failure().empty()) return stop(server->failure());
        continue;
      }
      if (got.timed_out()) return;
      if (got.woken()) {
        woken = true;
        event_base_loopbreak(base);
        return;
      }
      const std::string first = grab::library_first_error();
      return stop(got.error() + (first.empty() ? "" : ": " + first) + grab::see_above());
    }
  }

  // Every 100 ms: the camera's silence.
  void tick() {
    const std::int64_t now = serve::monotonic_ns();
    const std::int64_t since = now - (last_frame_mono ? last_frame_mono : started_mono);
    const FrameGap gap = silence_limit();
    if (server->signal() && since > gap.no_signal_ns) server->set_signal(false);
    if (timeout_ms > 0 && since > static_cast<std::int64_t>(timeout_ms) * 1000000)
      stop("no frame from " + loader->device() + " within " + std::to_string(timeout_ms) +
           " ms; the camera delivers nothing (--timeout sets the wait)");
  }

  struct FrameGap {
    std::int64_t no_signal_ns;
  };
  // Three frame intervals, within 0.3 and 0.8 s: quick to see, slow to flicker.
  FrameGap silence_limit() const {
    return {std::clamp<std::int64_t>(3 * last_interval, 300000000, 800000000)};
  }
  std::int64_t last_interval = 0;
};

void on_ready(evutil_socket_t, short, void *arg) { static_cast<Capture *>(arg)->ready(); }
void on_tick(evutil_socket_t, short, void *arg) { static_cast<Capture *>(arg)->tick(); }
void on_drain_tick(evutil_socket_t, short, void *arg) {
  auto *c = static_cast<Capture *>(arg);
  if (c->server->drained()) event_base_loopbreak(c->base);
}

void print_listening(const serve::Options &o, const std::string &url, bool json) {
  if (json)
    std::printf(
        "{\"type\":\"listening\",\"url\":%s,\"device\":%s,\"requested\":%s,\"colour\":%s}\n",
        grab::json_string(url).c_str(), grab::json_string(o.device).c_str(),
        grab::json_string(o.resolution).c_str(), o.colour ? "true" : "false");
  else
    std::printf("serving %s (%s%s) on %s\n", o.device.c_str(), o.resolution.c_str(),
                o.colour ? ", colour" : "", url.c_str());
  std::fflush(stdout);
}

void print_summary(const serve::Options &o, const serve::Server &server,
                   const framefeed::Loader &loader, bool interrupted, double span_s) {
  const serve::Totals &t = server.totals();
  const ldr_stats frames = loader.stats();
  const double encode_ms =
      t.encodes ? static_cast<double>(t.encode_ns) / 1e6 / static_cast<double>(t.encodes) : 0;
  const std::string delivered = server.delivered();
  if (o.report == "json") {
    std::printf(
        "{\"type\":\"summary\",\"device\":%s,\"requested\":%s,\"delivered\":%s,\"frames\":%llu,"
        "\"missed\":%llu,\"span_s\":%.3f,\"rate_fps\":%.3f,\"encodes\":%llu,"
        "\"encode_ns_mean\":%lld,\"viewers\":%llu,\"viewers_max\":%zu,\"parts\":%llu,"
        "\"skipped\":%llu,\"bytes\":%llu,\"snapshots\":%llu,\"refused\":%llu,"
        "\"interrupted\":%s}\n",
        grab::json_string(o.device).c_str(), grab::json_string(o.resolution).c_str(),
        delivered.empty() ? "null" : grab::json_string(delivered).c_str(),
        static_cast<unsigned long long>(frames.delivered),
        static_cast<unsigned long long>(frames.missed), span_s, t.rate(),
        static_cast<unsigned long long>(t.encodes),
        static_cast<long long>(t.encodes ? t.encode_ns / static_cast<std::int64_t>(t.encodes) : 0),
        static_cast<unsigned long long>(t.viewers), t.viewers_max,
        static_cast<unsigned long long>(t.parts), static_cast<unsigned long long>(t.skipped),
        static_cast<unsigned long long>(t.bytes), static_cast<unsigned long long>(t.snapshots),
        static_cast<unsigned long long>(t.refused), interrupted ? "true" : "false");
  } else {
    std::printf(
        "%s%llu frames%s%s in %.3f s: %.2f frames/s, %llu missed; %llu encodes, %.3f ms each; "
        "%llu viewers (at most %zu at once), %llu parts sent, %llu skipped, %.1f MB; %llu "
        "snapshots; %llu refused\n",
        interrupted ? "interrupted: " : "", static_cast<unsigned long long>(frames.delivered),
        delivered.empty() ? "" : " at ", delivered.c_str(), span_s, t.rate(),
        static_cast<unsigned long long>(frames.missed), static_cast<unsigned long long>(t.encodes),
        encode_ms, static_cast<unsigned long long>(t.viewers), t.viewers_max,
        static_cast<unsigned long long>(t.parts), static_cast<unsigned long long>(t.skipped),
        static_cast<double>(t.bytes) / 1e6, static_cast<unsigned long long>(t.snapshots),
        static_cast<unsigned long long>(t.refused));
  }
  std::fflush(stdout);
}

// The checks of the command line that need no device.
std::string refusal(const serve::Options &o) {
  if (std::string why = grab::check_device_name(o.device); !why.empty()) return why;
  if (o.colour && ldr_device_kind(o.device.c_str()) != LDR_DEVICE_YCBCR)
    return "--colour needs a /dev/ycbcr device: " + o.device + " delivers luma only";
  return grab::resolution_refusal(o.resolution);
}

int run(const serve::Options &o) {
  grab::capture_library_messages(grab::shown_level(o.verbose, o.quiet));
  if (std::string why = refusal(o); !why.empty()) return fail(why);

  serve::Settings settings;
  settings.device = o.device;
  settings.requested = o.resolution;
  settings.colour = o.colour;
  settings.quality = o.quality;
  settings.max_viewers = o.max_viewers;
  settings.request_timeout_ms = o.request_timeout_ms;
  settings.max_header_bytes = o.max_header_bytes;
  if (!o.auth_file.empty()) {
    std::string why;
    settings.credentials = read_credentials(o.auth_file, why);
    if (settings.credentials.empty()) return fail(why);
  }
  std::string host;
  int port = 0;
  serve::split_listen(o.listen, host, port);

  grab::library_messages_begin();
  auto library = framefeed::Library::open();
  if (!library) return fail(library.error() + grab::see_above());
  auto loader = framefeed::Loader::create(*library, o.device, o.resolution, o.colour);
  if (!loader)
    return fail(grab::explain_create_failure(o.device, o.resolution, vcam_set_scene_pattern));
  const int wait_fd = loader->wait_fd();
  if (wait_fd < 0)
    return fail("cannot watch " + o.device + " from an event loop" + grab::see_above());

  event_config *config = event_config_new();
  // The loader's descriptor is an epoll set; libevent's own epoll watches it.
  event_base *base = event_base_new_with_config(config);
  event_config_free(config);
  if (!base) return fail("cannot start an event loop");
  int status = 0;
  const std::int64_t started = serve::monotonic_ns();
  {
    serve::Server server(base, *loader, settings);
    if (std::string why = server.listen(host, port); !why.empty()) {
      status = fail(why);
    } else {
      Capture capture;
      capture.loader = &*loader;
      capture.server = &server;
      capture.base = base;
      capture.timeout_ms = o.timeout_ms;
      capture.started_mono = started;
      // The first Ctrl-C wakes the loader's wait, which the event loop sees
      // on the wait descriptor: the streams end and the run sums up.
      const grab::StopSignals stop_signals(loader->get());
      // A viewer that goes away fails its write instead of ending the process.
      signal(SIGPIPE, SIG_IGN);
      print_listening(o, url_of(host, server.port()), o.report == "json");
      event *ready = event_new(base, wait_fd, EV_READ | EV_PERSIST, on_ready, &capture);
      event *tick = event_new(base, -1, EV_PERSIST, on_tick, &capture);
      const timeval tenth{0, 100000};
      event_add(ready, nullptr);
      event_add(tick, &tenth);
      capture.ready();  // takes what is there and arms the first frame
      if (capture.failure.empty() && !capture.woken) event_base_dispatch(base);
      event_free(ready);
      event_free(tick);
      // The streams end with their closing boundary; at most half a second
      // for their bytes to leave.
      server.end_streams();
      event *drain = event_new(base, -1, EV_PERSIST, on_drain_tick, &capture);
      const timeval step{0, 10000};
      event_add(drain, &step);
      const timeval most{0, 500000};
      event_base_loopexit(base, &most);
      if (!server.drained()) event_base_dispatch(base);
      event_free(drain);
      if (!capture.failure.empty()) status = fail(capture.failure);
      if (status == 0 || o.report == "json" || server.totals().frames > 0)
        print_summary(o, server, *loader, grab::stop_signal() != 0,
                      static_cast<double>(serve::monotonic_ns() - started) / 1e9);
    }
  }
  event_base_free(base);
  if (status == 0 && grab::stop_signal()) status = 128 + grab::stop_signal();
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  serve::Options o;
  if (const int status = serve::parse_command_line(argc, argv, o); status >= 0) return status;
  return run(o);
}
