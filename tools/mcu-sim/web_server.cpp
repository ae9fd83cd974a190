// SPDX-License-Identifier: Apache-2.0
// The front panel's HTTP server (cpp-httplib): the page, its event stream,
// and its checked actions.
#include "web_server.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "describe.h"
#include "web_assets.h"
#include "web_state.h"

namespace tavik::sim {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr size_t kTokens = 32;  // page loads whose token is still good
constexpr auto kPublishPeriod = std::chrono::milliseconds(20);
constexpr auto kKeepAlive = std::chrono::seconds(10);  // an event stream's comment line
// The connection threads, and how many of them event streams may hold: an
// open stream keeps its thread, so the rest stay free for pages and actions.
constexpr size_t kConnectionThreads = 12;
constexpr size_t kMaxEventStreams = 8;
// How long Stop waits for the connections to end by themselves: event
// streams end at once and idle ones within their keep-alive second.
constexpr auto kStopWait = std::chrono::seconds(2);
constexpr size_t kMaxBody = 4096;
constexpr int kMaxOutageSeconds = 600;
constexpr const char kTokenHeader[] = "X-Panel-Token";
constexpr const char kTokenMark[] = "@PANEL_TOKEN@";

// The keys of the unit's front panel and knob the panel may press.
constexpr const char* kPanelKeys[] = {"mute", "vol-up", "vol-down", "mode", "push-encoder",
                                      "play", "stop",   "prev",     "next"};

// Eight 32-bit draws give 64 hex digits. Each draw is written lowest byte first, high digit before
// low: 0x12345678 becomes "78563412".
std::string NewToken() {
  std::random_device rd;
  static const char kHex[] = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 8; ++i) {
    uint32_t v = rd();
    for (int k = 0; k < 4; ++k) {
      t += kHex[(v >> (8 * k + 4)) & 0xF];
      t += kHex[(v >> (8 * k)) & 0xF];
    }
  }
  return t;
}

// Compares without stopping at the first difference.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  // Differences pile up in `d`, so the time taken does not tell how many leading characters
  // matched. Only a wrong length returns early.
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

// Shuts down (without closing: their threads still own them) this
// process's connected sockets whose own port is `port`: the connections the
// server accepted. A thread reading a request from one then sees its end.
void ShutDownConnectionsOf(int port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd == dirfd(dir) || (fd == 0 && entry->d_name[0] != '0')) continue;
    sockaddr_storage own{}, peer{};
    socklen_t own_len = sizeof own, peer_len = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_len) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
      continue;  // not a socket, or not connected (the listening one)
    int own_port = -1;
    if (own.ss_family == AF_INET) own_port = ntohs(reinterpret_cast<sockaddr_in&>(own).sin_port);
    if (own.ss_family == AF_INET6) own_port = ntohs(reinterpret_cast<sockaddr_in6&>(own).sin6_port);
    if (own_port == port) shutdown(fd, SHUT_RDWR);
  }
  closedir(dir);
}

void SendError(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  // The reason may quote the request (its path, its Origin), which may hold
  // any byte: invalid UTF-8 becomes U+FFFD instead of throwing.
  res.set_content(json{{"error", why}}.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json");
}

}  // namespace

// Judges the text alone and looks no name up. The port must already be cut off; an IPv6 address
// may come with or without its brackets.
bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.x.y.z
  int parts = 0;
  size_t i = 0;
  if (host.rfind("127.", 0) != 0) return false;
  // `<=` lets the loop run once more after a trailing dot: "127.0.0." then yields an empty last
  // part and is refused.
  while (i <= host.size()) {
    size_t dot = host.find('.', i);
    std::string p = host.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(p.c_str()) > 255)
      return false;
    ++parts;
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  // Short forms are refused: "127.1" has only two parts, though some resolvers would take it for
  // 127.0.0.1.
  return parts == 4;
}

bool IsLoopbackHostHeader(const std::string& host, int port) {
  // Only loopback names, so that a page whose name is made to point at
  // 127.0.0.1 (DNS rebinding) is still another origin.
  std::string suffix(1, ':');
  suffix += std::to_string(port);
  if (host.size() > suffix.size() &&
      host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)
    return IsLoopbackHost(host.substr(0, host.size() - suffix.size()));
  // A browser leaves the port out of the Host when it is http's own.
  return port == 80 && IsLoopbackHost(host);
}

// Takes "PORT", ":PORT", "HOST:PORT" and "[ADDRESS]:PORT". Without a host, the default host of
// WebAddress stays. `*out` is written only on success, so a caller's earlier value survives an
// error.
bool ParseWebAddress(const std::string& text, WebAddress* out, std::string* error) {
  WebAddress a;
  std::string port = text;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *error = "expected [ADDRESS]:PORT";
      return false;
    }
    // The host is stored without brackets: "[::1]:8080" gives "::1" and "8080". Url() puts them
    // back.
    a.host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
    // More than one colon outside brackets is ambiguous: "::1:8080" could be all address or an
    // address and a port.
    if (text.find(':') != colon) {
      *error = "an IPv6 address goes in brackets: [ADDRESS]:PORT";
      return false;
    }
    if (colon > 0) a.host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (a.host.empty()) {
    *error = "empty address";
    return false;
  }
  char* end = nullptr;
  long p = port.empty() ? -1 : strtol(port.c_str(), &end, 10);
  // The empty test must come first: strtol was not called then, and `end` is still null. A number
  // too big for long comes back as the largest long and fails the range test. Port 0 is allowed
  // and lets the system choose.
  if (port.empty() || *end != '\0' || p < 0 || p > 65535) {
    *error = "the port must be a number from 0 to 65535";
    return false;
  }
  a.port = static_cast<int>(p);
  *out = a;
  return true;
}

struct WebServer::Impl {
  Impl(McuSimulator& s, const TraceRing& r) : sim(s), ring(r) {}

  bool HostAllowed(const std::string& host) const;
  // The checks every action passes first; false when `res` holds the refusal.
  bool ActionAllowed(const httplib::Request& req, httplib::Response& res, json* body);
  void ServePage(httplib::Response& res);
  void ServeEvents(httplib::Response& res);
  void OnKey(const httplib::Request& req, httplib::Response& res);
  void OnPower(const httplib::Request& req, httplib::Response& res);
  void OnFault(const httplib::Request& req, httplib::Response& res);
  void Publish();
  int64_t OutageMsLeft(Clock::time_point now) const;

  McuSimulator& sim;
  const TraceRing& ring;
  WebOptions opt;
  int port = 0;
  httplib::Server http;
  std::thread listener, publisher;
  std::atomic<bool> listen_ended{false};
  std::condition_variable listener_ended;  // listen_ended became true (under mutex)

  std::mutex mutex;  // everything below
  std::condition_variable changed;
  bool stopping = false;
  uint64_t version = 0;  // any of the three below changed
  std::string state_json, rates_json;
  uint64_t state_version = 0, rates_version = 0, trace_seq = 0;
  size_t event_streams = 0;  // open now
  std::string tokens[kTokens];
  size_t next_token = 0;
  bool outage = false;
  Clock::time_point outage_until;
  // The settings a disconnect overrides, held here until the outage is over. They mean nothing
  // while `outage` is false.
  double saved_drop_rate = 0;
  bool saved_rx_faults = true;
};

bool WebServer::Impl::HostAllowed(const std::string& host) const {
  if (host.empty()) return false;
  if (opt.allow_remote) return true;
  return IsLoopbackHostHeader(host, port);
}

// The checks run in order and the first failure writes the refusal, so a handler must return at
// once on false. `*body` is a JSON object only when this returns true.
bool WebServer::Impl::ActionAllowed(const httplib::Request& req, httplib::Response& res,
                                    json* body) {
  const std::string origin = req.get_header_value("Origin");
  if (origin.empty()) {
    SendError(res, 403, "an action needs the Origin header of the panel's page");
    return false;
  }
  // The Host header has already passed HostAllowed in the pre-routing handler, so an equal Origin
  // means a page served under a name this server accepts. The scheme is fixed because the server
  // speaks plain HTTP.
  if (origin != "http://" + req.get_header_value("Host")) {
    SendError(res, 403, "actions are taken only from the panel's own page, not from " + origin);
    return false;
  }
  const std::string token = req.get_header_value(kTokenHeader);
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Unused slots are empty strings; without the empty test a request with no token would match
    // one of them. `|| known` stands last so that every used slot is compared, even after a match.
    for (const auto& t : tokens) known = (!t.empty() && SameText(t, token)) || known;
  }
  if (!known) {
    SendError(res, 403,
              token.empty() ? "the panel's token is missing (reload the page)"
                            : "the panel's token is not known (reload the page)");
    return false;
  }
  const std::string type = req.get_header_value("Content-Type");
  // A plain HTML form cannot send this type, and a script on another origin must ask first with a
  // preflight request. Testing only the start lets "; charset=utf-8" follow.
  if (type.rfind("application/json", 0) != 0) {
    SendError(res, 415, "the body must be application/json");
    return false;
  }
  *body = json::parse(req.body, nullptr, false);
  // Parsing was told not to throw, so bad JSON shows up as a discarded value. Arrays and bare
  // values are refused too, since the handlers look up members by name.
  if (body->is_discarded() || !body->is_object()) {
    SendError(res, 400, "the body is not a JSON object");
    return false;
  }
  return true;
}

void WebServer::Impl::ServePage(httplib::Response& res) {
  const WebAsset* page = FindWebAsset("/index.html");
  if (!page) return SendError(res, 500, "the page is missing from the build");
  // Made before the lock is taken, so drawing random numbers holds up no other thread.
  std::string token = NewToken();
  {
    std::lock_guard<std::mutex> lock(mutex);
    tokens[next_token] = token;
    next_token = (next_token + 1) % kTokens;
  }
  std::string html(reinterpret_cast<const char*>(page->data), page->size);
  size_t at = html.find(kTokenMark);
  // Only the first mark is replaced. The `- 1` leaves out the array's closing zero byte, which the
  // page does not contain.
  if (at != std::string::npos) html.replace(at, sizeof kTokenMark - 1, token);
  // The page carries its own token, so a cached copy could come back with one that has since been
  // pushed out of the ring.
  res.set_header("Cache-Control", "no-store");
  res.set_content(html, page->content_type);
}

void WebServer::Impl::ServeEvents(httplib::Response& res) {
  struct Seen {
    uint64_t version = 0, state = 0, rates = 0, trace = 0;
  };
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (event_streams >= kMaxEventStreams) {
      res.set_header("Retry-After", "5");
      return SendError(
          res, 503,
          "too many event streams open (" + std::to_string(kMaxEventStreams) + "): close a panel");
    }
    ++event_streams;
  }
  auto seen = std::make_shared<Seen>();
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, seen](size_t, httplib::DataSink& sink) {
        std::string out;
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait_for(lock, kKeepAlive, [&] { return stopping || version != seen->version; });
          if (stopping) return false;
          seen->version = version;
          if (seen->state != state_version) {
            out += "event: state\ndata: " + state_json + "\n\n";
            seen->state = state_version;
          }
          if (seen->rates != rates_version) {
            out += "event: rates\ndata: " + rates_json + "\n\n";
            seen->rates = rates_version;
          }
        }
        // Copied out under the ring's lock (room reserved first, so the
        // simulator thread waits for no allocation), described after.
        std::vector<TraceRing::Line> fresh;
        fresh.reserve(TraceRing::kLines);
        ring.Since(seen->trace, [&](const TraceRing::Line& l) { fresh.push_back(l); });
        json lines = json::array();
        for (const TraceRing::Line& l : fresh) {
          const char* dir = l.dir == TraceDir::kHostToMcu   ? "to-mcu"
                            : l.dir == TraceDir::kMcuToHost ? "from-mcu"
                                                            : "note";
          lines.push_back({{"seq", l.seq}, {"dir", dir}, {"frame", l.frame}, {"text", l.text}});
          seen->trace = l.seq;
        }
        if (!lines.empty())
          out +=
              "event: trace\ndata: " + lines.dump(-1, ' ', false, json::error_handler_t::replace) +
              "\n\n";
        if (out.empty()) out = ": still here\n\n";
        return sink.write(out.data(), out.size());
      },
      [this](bool) {
        std::lock_guard<std::mutex> lock(mutex);
        --event_streams;
      });
}

void WebServer::Impl::OnKey(const httplib::Request& req, httplib::Response& res) {
  json body;
  if (!ActionAllowed(req, res, &body)) return;
  auto key = body.find("key");
  if (key == body.end() || !key->is_string())
    return SendError(res, 400, "expected {\"key\": NAME}");
  const std::string name = key->get<std::string>();
  bool panel_key = false;
  for (const char* k : kPanelKeys) panel_key = panel_key || name == k;
  // The name is checked against the panel's own list before KeyCode sees it, so other key names
  // the simulator may know cannot be pressed from here.
  if (!panel_key) return SendError(res, 400, "no panel key named " + name);
  if (!sim.InjectKey(static_cast<uint8_t>(KeyCode(name.c_str()))))
    return SendError(res, 503, "the simulator's request queue is full");
  res.set_content(json{{"ok", true}, {"key", name}}.dump(), "application/json");
}

void WebServer::Impl::OnPower(const httplib::Request& req, httplib::Response& res) {
  json body;
  if (!ActionAllowed(req, res, &body)) return;
  auto action = body.find("action");
  // A missing or non-text action becomes an empty string and ends in the same 400 as an unknown
  // word.
  const std::string a =
      action != body.end() && action->is_string() ? action->get<std::string>() : "";
  bool posted;
  if (a == "down")
    posted = sim.PowerDown();
  else if (a == "up")
    posted = sim.Boot();
  else
    return SendError(res, 400, "expected {\"action\": \"down\" or \"up\"}");
  if (!posted) return SendError(res, 503, "the simulator's request queue is full");
  res.set_content(json{{"ok", true}, {"power", a}}.dump(), "application/json");
}

void WebServer::Impl::OnFault(const httplib::Request& req, httplib::Response& res) {
  json body;
  if (!ActionAllowed(req, res, &body)) return;
  auto fault = body.find("fault");
  const std::string name =
      fault != body.end() && fault->is_string() ? fault->get<std::string>() : "";
  // Only the fault named changes; the others stay as they are (also when
  // another request changes one at the same time).
  std::function<void(FaultOptions&)> change;
  if (name == "no-ack") {
    auto on = body.find("on");
    if (on == body.end() || !on->is_boolean())
      return SendError(res, 400, "expected \"on\": true or false");
    change = [v = on->get<bool>()](FaultOptions& f) { f.no_ack = v; };
  } else if (name == "bit-errors") {
    auto rate = body.find("rate");
    if (rate == body.end() || !rate->is_number() || rate->get<double>() < 0 ||
        rate->get<double>() > 1)
      return SendError(res, 400, "expected \"rate\": a chance per bit from 0 to 1");
    change = [v = rate->get<double>()](FaultOptions& f) { f.bit_error_rate = v; };
  } else if (name == "disconnect") {
    auto s = body.find("seconds");
    if (s == body.end() || !s->is_number_integer() || s->get<int64_t>() < 1 ||
        s->get<int64_t>() > kMaxOutageSeconds)
      return SendError(
          res, 400,
          "expected \"seconds\": a whole number from 1 to " + std::to_string(kMaxOutageSeconds));
    // The line goes dead both ways (every byte lost) for that long, as a
    // cable pulled and put back; the simulator keeps running.
    change = [this, seconds = s->get<int64_t>()](FaultOptions& f) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!outage) {
        saved_drop_rate = f.drop_rate;
        saved_rx_faults = f.rx_line_faults;
      }
      outage = true;
      outage_until = Clock::now() + std::chrono::seconds(seconds);
      f.drop_rate = 1.0;
      f.rx_line_faults = true;
    };
  } else {
    return SendError(res, 400, "expected \"fault\": \"no-ack\", \"bit-errors\" or \"disconnect\"");
  }
  if (!sim.UpdateFaults(change))
    return SendError(res, 503, "the simulator's request queue is full");
  res.set_content(json{{"ok", true}, {"fault", name}}.dump(), "application/json");
}

// Reads the outage fields, so the caller holds the mutex. Zero means no outage; the last fraction
// of a millisecond is rounded up to 1 so that a running outage is not shown as over.
int64_t WebServer::Impl::OutageMsLeft(Clock::time_point now) const {
  if (!outage || now >= outage_until) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(outage_until - now).count();
  return left > 0 ? left : 1;
}

// Takes the simulator's state every 20 ms and the line's rates every
// second, and wakes the event streams when something changed.
void WebServer::Impl::Publish() {
  LineRates rates;
  const auto t0 = Clock::now();
  auto next_sample = t0;
  std::unique_lock<std::mutex> lock(mutex);
  while (!stopping) {
    const auto now = Clock::now();
    if (outage && now >= outage_until) {
      lock.unlock();
      // Ended unless a request has just made it longer; the faults set
      // meanwhile stay.
      sim.UpdateFaults([&](FaultOptions& f) {
        std::lock_guard<std::mutex> inner(mutex);
        if (!outage || now < outage_until) return;
        outage = false;
        f.drop_rate = saved_drop_rate;
        f.rx_line_faults = saved_rx_faults;
      });
      lock.lock();
    }
    const int64_t outage_left = OutageMsLeft(now);
    lock.unlock();
    const SimObservation obs = sim.Observe();
    std::string state = PanelStateJson(obs, sim.Faults(), outage_left);
    std::string rates_text;
    if (now >= next_sample) {
      rates.Sample(obs.counters,
                   std::chrono::duration_cast<std::chrono::microseconds>(now - t0).count());
      rates_text = rates.Json();
      next_sample += std::chrono::seconds(1);
    }
    const uint64_t seq = ring.LastSeq();
    lock.lock();
    bool any = false;
    if (state != state_json) {
      state_json = std::move(state);
      ++state_version;
      any = true;
    }
    if (!rates_text.empty()) {
      rates_json = std::move(rates_text);
      ++rates_version;
      any = true;
    }
    if (seq != trace_seq) {
      trace_seq = seq;
      any = true;
    }
    if (any) {
      ++version;
      changed.notify_all();
    }
    changed.wait_for(lock, kPublishPeriod, [&] { return stopping; });
  }
}

WebServer::WebServer(McuSimulator& sim, const TraceRing& ring) : m_sim(sim), m_ring(ring) {}
WebServer::~WebServer() { Stop(); }

bool WebServer::Start(const WebOptions& options, std::string* error) {
  Stop();
  if (!options.allow_remote && !IsLoopbackHost(options.address.host)) {
    *error = "serving on " + options.address.host +
             " lets other machines press the unit's keys: give --web-allow-remote to mean it";
    return false;
  }
  auto impl = std::make_unique<Impl>(m_sim, m_ring);
  Impl* m = impl.get();
  m->opt = options;
  auto& http = m->http;
  // One thread per connection; an open event stream keeps its thread.
  http.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
  http.set_keep_alive_timeout(1);  // idle connections do not hold up Stop for long
  // httplib's default is SO_REUSEPORT, with which a second simulator would
  // listen on the same port and share its connections at random; the
  // address alone is reused (a port left in TIME_WAIT), a live one refused.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.set_payload_max_length(kMaxBody);
  http.set_default_headers({
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
       "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
  });
  http.set_pre_routing_handler([m](const httplib::Request& req, httplib::Response& res) {
    if (!m->HostAllowed(req.get_header_value("Host"))) {
      SendError(res, 403, "unexpected Host: open the panel by its loopback address");
      return httplib::Server::HandlerResponse::Handled;
    }
    // httplib holds the body's size to the limit only when a Content-Length
    // announces it: a chunked body it would read whole into memory, however
    // large. The page's requests always give their length.
    if (req.has_header("Transfer-Encoding")) {
      res.set_header("Connection", "close");  // the body is not read
      SendError(res, 411, "a body must come with its Content-Length");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 404)
      SendError(res, 404, "nothing at " + req.path);
    else if (res.status == 413)
      SendError(res, 413, "the body is too large");
    else
      SendError(res, res.status, "bad request");
  });

  http.Get("/", [m](const httplib::Request&, httplib::Response& res) { m->ServePage(res); });
  http.Get("/index.html",
           [m](const httplib::Request&, httplib::Response& res) { m->ServePage(res); });
  http.Get(R"(/(panel\.css|panel\.js|favicon\.svg))",
           [](const httplib::Request& req, httplib::Response& res) {
             const WebAsset* a = FindWebAsset(req.path.c_str());
             if (!a) return SendError(res, 404, "nothing at " + req.path);
             res.set_header("Cache-Control", "no-cache");
             res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->content_type);
           });
  http.Get("/events",
           [m](const httplib::Request&, httplib::Response& res) { m->ServeEvents(res); });
  http.Get("/api/state", [m](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(m->mutex);
    res.set_header("Cache-Control", "no-store");
    res.set_content(m->state_json, "application/json");
  });
  http.Post("/api/key", [m](const httplib::Request& q, httplib::Response& r) { m->OnKey(q, r); });
  http.Post("/api/power",
            [m](const httplib::Request& q, httplib::Response& r) { m->OnPower(q, r); });
  http.Post("/api/fault",
            [m](const httplib::Request& q, httplib::Response& r) { m->OnFault(q, r); });
  http.Get(R"(/api/(key|power|fault))", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Allow", "POST");
    SendError(res, 405, "an action is a POST request");
  });

  if (options.address.port == 0) {
    m->port = http.bind_to_any_port(options.address.host);
    if (m->port <= 0) {
      *error = "cannot listen on " + options.address.host;
      return false;
    }
  } else {
    if (!http.bind_to_port(options.address.host, options.address.port)) {
      *error = "cannot listen on " + options.address.host + ":" +
               std::to_string(options.address.port) +
               " (in use, or not an address of this machine)";
      return false;
    }
    m->port = options.address.port;
  }
  {
    // The first state is there before the first page asks for it.
    const SimObservation obs = m_sim.Observe();
    m->state_json = PanelStateJson(obs, m_sim.Faults(), 0);
    m->state_version = 1;
    m->rates_json = LineRates().Json();
    m->rates_version = 1;
    m->version = 1;
  }
  m->publisher = std::thread([m] { m->Publish(); });
  m->listener = std::thread([m] {
    m->http.listen_after_bind();  // returns once every connection has ended
    std::lock_guard<std::mutex> lock(m->mutex);
    m->listen_ended = true;
    m->listener_ended.notify_all();
  });
  // Server::stop() does nothing before the loop runs, so Stop() could not
  // end it: wait until it runs (a few microseconds).
  while (!m->http.is_running() && !m->listen_ended) std::this_thread::yield();
  m_impl = std::move(impl);
  return true;
}

void WebServer::Stop() {
  if (!m_impl) return;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->stopping = true;
  }
  m_impl->changed.notify_all();
  m_impl->http.stop();
  if (m_impl->publisher.joinable()) m_impl->publisher.join();
  auto listener_ended = [&] {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    return m_impl->listener_ended.wait_for(lock, kStopWait,
                                           [&] { return m_impl->listen_ended.load(); });
  };
  // A client that keeps its request half-sent (a header line every few
  // seconds) holds its connection's thread, and the server waits for it:
  // its connection is cut, so that it cannot hold up the simulator's stop
  // (SIGTERM) for as long as it likes.
  if (!listener_ended()) ShutDownConnectionsOf(m_impl->port);
  m_impl->listener.join();
  m_impl.reset();
}

int WebServer::Port() const { return m_impl ? m_impl->port : 0; }

std::string WebServer::Url() const {
  if (!m_impl) return "";
  const std::string& h = m_impl->opt.address.host;
  const bool v6 = h.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + h + "]" : h) + ":" + std::to_string(m_impl->port) + "/";
}

}  // namespace tavik::sim
