/* SPDX-License-Identifier: Apache-2.0 */
// The simulator's front panel in the browser: an HTTP server that serves
// the panel's page (built into the program), its live data as Server-Sent
// Events, and its actions (keys, knob, power, link faults) as POST
// requests. Actions must come from the panel's own origin and carry the
// random token the page was given when it loaded, so that another web
// page in the same browser cannot press the unit's keys; anything else is
// refused with a 4xx and changes nothing.
#pragma once

#include <memory>
#include <string>

#include "simulator.h"
#include "trace_ring.h"

namespace tavik::sim {

struct WebAddress {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
};

// "ADDR:PORT", "[V6ADDR]:PORT", ":PORT" or "PORT" (the loopback address).
// False, with the reason in `error`, for anything else.
bool ParseWebAddress(const std::string& text, WebAddress* out, std::string* error);
// 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(const std::string& host);
// Whether a request's Host header names the panel bound to the loopback
// at `port`: a loopback name and that port ("127.0.0.1:8080", "[::1]:8080"),
// or, for port 80, a loopback name alone, as browsers send it.
bool IsLoopbackHostHeader(const std::string& host, int port);

struct WebOptions {
  WebAddress address;
  bool allow_remote = false;  // binding an address other than the loopback
};

class WebServer {
 public:
  // Serves `sim` and the trace lines of `ring` (the simulator's
  // SimOptions::trace_ring). Both must outlive the server.
  WebServer(McuSimulator& sim, const TraceRing& ring);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and starts serving; false with the reason in `error`.
  bool Start(const WebOptions& options, std::string* error);
  // Ends every open event stream and stops. Safe to call twice.
  void Stop();
  int Port() const;
  std::string Url() const;  // "http://127.0.0.1:8080/"

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  McuSimulator& m_sim;
  const TraceRing& m_ring;
};

}  // namespace tavik::sim
