// SPDX-License-Identifier: Apache-2.0
// The front panel's HTTP side against a real simulator, through httplib's
// client: the page and its token, the checks every action passes (origin,
// token, host, body), the event stream, and the line's rates.
#include "web_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "console.h"
#include "web_state.h"

namespace tavik::sim {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// A simulator that nobody has opened the line of, so it sends nothing;
// what the panel asks of it shows in its trace ("key 1 pressed").
class WebServerTest : public ::testing::Test {
 protected:
  // The simulator starts first because the web server is built on it, and the addresses come last
  // because the port is read from the running server.
  void SetUp() override {
    SimOptions o;
    o.boot = BootTrigger::kManual;
    // The ring is shared: the simulator writes its trace there, the web server is given the same
    // ring, and KeyPressedBeforeSentinel reads it.
    o.trace_ring = &ring;
    ASSERT_FALSE(sim.Start(o).empty()) << sim.Error();
    WebOptions w;
    std::string error;
    ASSERT_TRUE(web.Start(w, &error)) << error;
    host = "127.0.0.1:" + std::to_string(web.Port());
    // The origin includes the port, since a browser's Origin does so for any port that is not the
    // scheme's default. The tests send it as the page itself would.
    origin = "http://" + host;
    client = std::make_unique<httplib::Client>("127.0.0.1", web.Port());
  }
  void TearDown() override {
    // The reverse of SetUp: the server stops while the simulator it acts on is still running.
    web.Stop();
    sim.Stop();
  }

  // The token of a fresh load of the page.
  std::string LoadToken() {
    auto res = client->Get("/");
    // An empty result stands for a failed load as well as for a page without a token, so tests
    // check it or compare its length.
    if (!res || res->status != 200) return "";
    std::smatch m;
    // The raw string needs the delimiter "re" because the pattern itself contains a parenthesis
    // followed by a quote, which would end a plain raw string.
    static const std::regex kMeta(R"re(name="panel-token" content="([0-9a-f]+)")re");
    return std::regex_search(res->body, m, kMeta) ? m[1].str() : "";
  }

  httplib::Result Post(const std::string& path, const std::string& body, httplib::Headers headers,
                       const char* type = "application/json") {
    return client->Post(path.c_str(), headers, body, type);
  }

  // Whether the simulator was asked to press `code` before the sentinel
  // key (9) that this posts straight to it: requests are carried out in order.
  bool KeyPressedBeforeSentinel(int code) {
    EXPECT_TRUE(sim.InjectKey(9));
    bool pressed = false, sentinel = false;
    const std::string want = "key " + std::to_string(code) + " pressed";
    // Waiting for the sentinel gives a definite answer even when the key was not pressed: once key
    // 9 shows up, an earlier request would have shown up before it. Without it, a test for
    // "nothing happened" would have to wait some arbitrary time.
    EXPECT_TRUE(sim.WaitUntil(
        [&](const SimObservation&) {
          ring.Since(seen, [&](const TraceRing::Line& l) {
            // seen lives in the fixture, so the next call starts after the lines read here and
            // does not count an old key press again.
            seen = l.seq;
            // Lines after the sentinel still move seen forward but are not searched, so a later
            // press does not count.
            if (sentinel) return;
            // The search covers the whole phrase, so "key 1 pressed" does not match a line about
            // key 11.
            if (strstr(l.text, want.c_str())) pressed = true;
            if (strstr(l.text, "key 9 pressed")) sentinel = true;
          });
          return sentinel;
        },
        milliseconds(2000)));
    return pressed;
  }

  TraceRing ring;
  McuSimulator sim;
  // Declared after the ring and the simulator because its initialiser uses both. Members are built
  // in the order of declaration and destroyed in reverse, so the server also goes before them.
  WebServer web{sim, ring};
  std::string host, origin;
  // Held by pointer because a client needs the port, which is not known until SetUp has started
  // the server.
  std::unique_ptr<httplib::Client> client;
  // Sequence number of the last trace line read by KeyPressedBeforeSentinel.
  uint64_t seen = 0;
};

TEST_F(WebServerTest, EachLoadOfThePageGetsItsOwnTokenAndThePageCannotBeFramed) {
  auto res = client->Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->get_header_value("Content-Type").find("text/html"), std::string::npos);
  // The frame-ancestors 'none' directive tells the browser not to show the page inside another
  // page's frame.
  EXPECT_NE(res->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  // The placeholder must have been replaced by a real token before the page is sent.
  EXPECT_EQ(res->body.find("@PANEL_TOKEN@"), std::string::npos);
  const std::string a = LoadToken(), b = LoadToken();
  // 64 hex digits are 32 bytes.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  for (const char* asset : {"/panel.js", "/panel.css", "/favicon.svg"}) {
    auto r = client->Get(asset);
    ASSERT_TRUE(r) << asset;
    EXPECT_EQ(r->status, 200) << asset;
    EXPECT_FALSE(r->body.empty()) << asset;
  }
}

// Each row spoils one aspect of a good request and keeps the rest right, so the status tells which
// check refused it: 403 for the origin or the token, 415 for the content type, 400 for the body.
TEST_F(WebServerTest, AnActionPassesEveryCheckOrIsRefusedAndChangesNothing) {
  const std::string token = LoadToken();
  ASSERT_FALSE(token.empty());
  struct Case {
    const char* what;
    std::string origin, token, type, body;
    int status;
  };
  const std::string key = R"({"key":"vol-up"})";
  const Case cases[] = {
      {"no token", origin, "", "application/json", key, 403},
      {"a token never given out", origin, std::string(64, 'a'), "application/json", key, 403},
      {"no Origin", "", token, "application/json", key, 403},
      {"another origin", "http://evil.example", token, "application/json", key, 403},
      {"another port of the loopback", "http://127.0.0.1:1", token, "application/json", key, 403},
      {"a form, not JSON", origin, token, "application/x-www-form-urlencoded", "key=vol-up", 415},
      {"broken JSON", origin, token, "application/json", R"({"key":)", 400},
      {"not an object", origin, token, "application/json", R"(["vol-up"])", 400},
      {"no key", origin, token, "application/json", R"({"code":1})", 400},
      {"a key the panel does not have", origin, token, "application/json", R"({"key":"key5"})",
       400},
  };
  for (const Case& c : cases) {
    httplib::Headers h;
    // An empty origin or token in the table means that the header is left out, not that it is sent
    // empty.
    if (!c.origin.empty()) h.emplace("Origin", c.origin);
    if (!c.token.empty()) h.emplace("X-Panel-Token", c.token);
    auto res = Post("/api/key", c.body, h, c.type.c_str());
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    // A refusal has to come with a JSON object whose "error" member is not empty.
    EXPECT_FALSE(json::parse(res->body, nullptr, false).value("error", "").empty()) << c.what;
    // "vol-up" is key code 1. The status alone would not prove that the refused request had no
    // effect on the simulator.
    EXPECT_FALSE(KeyPressedBeforeSentinel(1)) << c.what;
  }
  // And with everything right, the knob turns.
  auto res = Post("/api/key", key, {{"Origin", origin}, {"X-Panel-Token", token}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // The same helper finds the key when the request is good, which shows that its negative answers
  // above mean something.
  EXPECT_TRUE(KeyPressedBeforeSentinel(1));
}

TEST_F(WebServerTest, AnotherNameForTheLoopbackIsRefusedEvenForThePage) {
  // A page whose own name resolves to 127.0.0.1 (DNS rebinding) sends its name.
  const std::string port = std::to_string(web.Port());
  auto res = client->Get("/", {{"Host", "rebind.example:" + port}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  // The refusal must not contain the token, or a page under the foreign name could read it and use
  // it.
  EXPECT_EQ(res->body.find("panel-token"), std::string::npos);
  for (const std::string& h : {"localhost:" + port, "127.0.0.1:" + port}) {
    auto ok = client->Get("/", {{"Host", h}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << h;
  }
  const std::string token = LoadToken();
  // The token is genuine and the Origin agrees with the Host, so the foreign name is the one thing
  // left to refuse.
  auto post = Post("/api/key", R"({"key":"mute"})",
                   {{"Host", "rebind.example:" + port},
                    {"Origin", "http://rebind.example:" + port},
                    {"X-Panel-Token", token}});
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 403);
  // "mute" is key code 0.
  EXPECT_FALSE(KeyPressedBeforeSentinel(0));
}

TEST_F(WebServerTest, WrongMethodsPathsAndSizesGetTheirOwnStatus) {
  auto get = client->Get("/api/key");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  // HTTP asks a 405 answer to list the methods that the path does accept.
  EXPECT_EQ(get->get_header_value("Allow"), "POST");
  auto missing = client->Get("/etc/passwd");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  const std::string token = LoadToken();
  // 10000 spaces are not valid JSON either, so getting 413 instead of 400 shows that the size is
  // checked before the body is parsed.
  auto big =
      Post("/api/key", std::string(10000, ' '), {{"Origin", origin}, {"X-Panel-Token", token}});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_FALSE(KeyPressedBeforeSentinel(1));
}

// A chunked body has no length that httplib holds to the limit: it would
// read one of any size into memory. Such a request is refused from its
// head alone, before a byte of its body is read.
TEST_F(WebServerTest, AChunkedBodyIsRefusedBeforeItIsRead) {
  const std::string token = LoadToken();
  ASSERT_FALSE(token.empty());
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Only bounds the wait when the server waits for the body instead.
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(web.Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string head = "POST /api/key HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
                           "\r\nX-Panel-Token: " + token +
                           "\r\nContent-Type: application/json\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string answer;
  char buf[512];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 411", 0), 0u) << answer;
  EXPECT_NE(answer.find("Content-Length"), std::string::npos) << answer;
  auto page = client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_FALSE(KeyPressedBeforeSentinel(1));
}

// A path or an Origin that is not UTF-8 (any page of the browser can make
// one load) is answered with its refusal like any other, and the server
// goes on serving.
TEST_F(WebServerTest, ARequestTextThatIsNotUtf8IsRefusedAndTheServerGoesOn) {
  const std::string token = LoadToken();
  struct Case {
    const char* what;
    std::function<httplib::Result()> send;
    int status;
  };
  const Case cases[] = {
      {"a path", [&] { return client->Get("/%FF%FE"); }, 404},
      {"an Origin",
       [&] {
         return Post("/api/key", R"({"key":"mute"})",
                     {{"Origin", "http://\xFF\xFE"}, {"X-Panel-Token", token}});
       },
       403},
  };
  for (const Case& c : cases) {
    auto res = c.send();
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_FALSE(json::parse(res->body, nullptr, false).value("error", "").empty()) << c.what;
    auto page = client->Get("/");
    ASSERT_TRUE(page) << c.what;
    EXPECT_EQ(page->status, 200) << c.what;
  }
  EXPECT_FALSE(KeyPressedBeforeSentinel(0));
}

TEST_F(WebServerTest, FaultSwitchesChangeOnlyTheFaultNamedAndRefuseBadValues) {
  const std::string token = LoadToken();
  const httplib::Headers h = {{"Origin", origin}, {"X-Panel-Token", token}};
  struct Case {
    std::string body;
    int status;
  };
  // Values of the wrong type (a string for a switch, a fraction for whole seconds), values out of
  // range and an unknown fault name.
  const Case refused[] = {
      {R"({"fault":"no-ack","on":"yes"})", 400},
      {R"({"fault":"bit-errors","rate":2})", 400},
      {R"({"fault":"bit-errors","rate":-0.1})", 400},
      {R"({"fault":"disconnect","seconds":0})", 400},
      {R"({"fault":"disconnect","seconds":1.5})", 400},
      {R"({"fault":"disconnect","seconds":601})", 400},
      {R"({"fault":"melt"})", 400},
  };
  for (const Case& c : refused) {
    auto res = Post("/api/fault", c.body, h);
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, c.status) << c.body;
    // Read from the simulator itself, not from the reply. Nothing has been switched on yet, so the
    // faults must still be at their defaults after each refusal.
    FaultOptions f = sim.Faults();
    EXPECT_FALSE(f.no_ack) << c.body;
    EXPECT_EQ(f.bit_error_rate, 0.0) << c.body;
    EXPECT_EQ(f.drop_rate, 0.0) << c.body;
  }
  auto res = Post("/api/fault", R"({"fault":"bit-errors","rate":0.001})", h);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  res = Post("/api/fault", R"({"fault":"no-ack","on":true})", h);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  FaultOptions f = sim.Faults();
  // The two requests set one fault each, and both must hold now: switching on no-ack must not put
  // the bit error rate back to zero.
  EXPECT_TRUE(f.no_ack);
  EXPECT_DOUBLE_EQ(f.bit_error_rate, 0.001);
  res = Post("/api/power", R"({"action":"sideways"})", h);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

// The panel's switches and the console change one fault each, at the same
// time, many times over: every change answered as made stays made.
TEST_F(WebServerTest, FaultsChangedAtTheSameTimeAreAllKept) {
  const std::string token = LoadToken();
  const httplib::Headers h = {{"Origin", origin}, {"X-Panel-Token", token}};
  httplib::Client a("127.0.0.1", web.Port()), b("127.0.0.1", web.Port());
  FILE* sink = fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  constexpr int kRounds = 3000;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(sim.SetFaults(FaultOptions{}));
    std::atomic<int> ready{0};
    auto together = [&] {
      ready.fetch_add(1);
      while (ready.load() < 3) {
      }
    };
    int status_a = 0, status_b = 0;
    std::thread ta([&] {
      together();
      auto r = a.Post("/api/fault", h, R"({"fault":"no-ack","on":true})", "application/json");
      status_a = r ? r->status : -1;
    });
    std::thread tb([&] {
      together();
      auto r = b.Post("/api/fault", h, R"({"fault":"bit-errors","rate":0.5})", "application/json");
      status_b = r ? r->status : -1;
    });
    together();
    const ConsoleResult console = RunConsoleCommand(sim, "fault drop 0.25", sink);
    ta.join();
    tb.join();
    ASSERT_EQ(status_a, 200);
    ASSERT_EQ(status_b, 200);
    ASSERT_EQ(console, ConsoleResult::kOk);
    const FaultOptions f = sim.Faults();
    if (!f.no_ack || f.bit_error_rate != 0.5 || f.drop_rate != 0.25) ++lost;
  }
  fclose(sink);
  EXPECT_EQ(lost, 0) << "of " << kRounds << " rounds";
}

// Reads the event stream until `done` holds for a state event.
bool WaitForState(httplib::Client& c, const std::function<bool(const json&)>& done,
                  std::vector<std::string>* trace_lines = nullptr) {
  std::string buffer;
  bool found = false;
  // Five seconds without data end the read, so a stream that goes quiet makes the wait fail
  // instead of hanging the test. The setting stays on the client afterwards.
  c.set_read_timeout(5, 0);
  // Get blocks while the stream is open and hands over each piece as it comes. Its own result is
  // ignored, because closing the stream from the callback counts as a cancelled request; found
  // carries the answer.
  c.Get("/events", [&](const char* data, size_t n) {
    buffer.append(data, n);
    size_t end;
    // A piece of data may hold part of an event or several of them. A blank line ends an event, so
    // complete ones are cut from the front and an unfinished tail waits in the buffer for the next
    // piece.
    while ((end = buffer.find("\n\n")) != std::string::npos) {
      std::string event = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      const std::string kState = "event: state\ndata: ", kTrace = "event: trace\ndata: ";
      // rfind with position 0 tests for a prefix. A trace event carries an array, and each element
      // has its line under "text".
      if (event.rfind(kTrace, 0) == 0 && trace_lines) {
        for (const auto& l : json::parse(event.substr(kTrace.size())))
          trace_lines->push_back(l["text"].get<std::string>());
      }
      if (event.rfind(kState, 0) == 0 && done(json::parse(event.substr(kState.size()))))
        found = true;
    }
    return !found;  // enough: close the stream (after the rest of this chunk)
  });
  return found;
}

TEST_F(WebServerTest, TheEventStreamCarriesTheStateAndTheTraceAndATimedOutageEnds) {
  std::vector<std::string> lines;
  EXPECT_TRUE(WaitForState(
      *client,
      [](const json& s) {
        return s["radio"]["frequency"] == 10000 && s["phase"] == "waiting for the host";
      },
      &lines));
  ASSERT_FALSE(lines.empty());
  // The first trace line is a note that names the pseudo-terminal the simulator opened.
  EXPECT_NE(lines[0].find("! line /dev/pts/"), std::string::npos) << lines[0];

  const std::string token = LoadToken();
  auto res = Post("/api/fault", R"({"fault":"disconnect","seconds":1})",
                  {{"Origin", origin}, {"X-Panel-Token", token}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // A disconnect is carried out as a drop rate of 1.0: everything on the line is lost.
  EXPECT_EQ(sim.Faults().drop_rate, 1.0);
  // The outage began before this point, while the request was being answered, so the time measured
  // from here may fall a little short of the full second. That is why the last check asks for 900
  // ms and not 1000.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitForState(*client, [](const json& s) {
    return s["faults"]["outage_ms"] > 0 && s["faults"]["drop_rate"] == 1.0;
  }));
  // A new stream is opened for the second wait. The drop rate must return to zero together with
  // the remaining time, without another request.
  EXPECT_TRUE(WaitForState(*client, [](const json& s) {
    return s["faults"]["outage_ms"] == 0 && s["faults"]["drop_rate"] == 0.0;
  }));
  EXPECT_EQ(sim.Faults().drop_rate, 0.0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(900));  // not before its time
}

// An event stream held open on a socket of its own: the request is sent and
// the response's head read, and the stream stays open until it goes.
class HeldStream {
 public:
  HeldStream(int port, const std::string& host) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string request = "GET /events HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    if (send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return;
    char c;
    while (m_head.find("\r\n\r\n") == std::string::npos && recv(m_fd, &c, 1, 0) == 1) m_head += c;
  }
  ~HeldStream() { close(m_fd); }
  bool Open() const { return m_head.rfind("HTTP/1.1 200", 0) == 0; }

 private:
  int m_fd = -1;
  std::string m_head;
};

// A request for the event stream: its status, its Retry-After and, for a
// refusal, its body. A stream is closed as soon as its head is in.
struct StreamAnswer {
  int status = 0;
  std::string retry_after, body;
};
StreamAnswer AskForEventStream(httplib::Client& c) {
  StreamAnswer a;
  c.Get(
      "/events",
      [&](const httplib::Response& r) {
        a.status = r.status;
        a.retry_after = r.get_header_value("Retry-After");
        return r.status != 200;
      },
      [&](const char* data, size_t n) {
        a.body.append(data, n);
        return true;
      });
  return a;
}

TEST_F(WebServerTest, EventStreamsAreCappedSoThePanelStillAnswers) {
  std::vector<std::unique_ptr<HeldStream>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<HeldStream>(web.Port(), host));
    ASSERT_TRUE(held.back()->Open()) << "stream " << i;
  }
  const StreamAnswer refused = AskForEventStream(*client);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.retry_after, "5");
  EXPECT_NE(refused.body.find("too many event streams"), std::string::npos) << refused.body;
  auto state = client->Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_FALSE(LoadToken().empty());

  // A stream that ends gives its place back once the server notices, at
  // its next write (the rates go out every second).
  held.pop_back();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int tries = 0, status = 0;
  do {
    ++tries;
    status = AskForEventStream(*client).status;
  } while (status == 503 && std::chrono::steady_clock::now() < give_up);
  EXPECT_EQ(status, 200) << "after " << tries << " tries";
}

// A client that trickles a request's head (a header line every 200 ms,
// never the blank line) keeps its connection's thread; the stop (SIGTERM)
// cuts that connection after a grace period instead of waiting for it.
TEST_F(WebServerTest, AClientThatTricklesItsRequestDoesNotHoldUpTheStop) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(web.Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto send_text = [fd](const std::string& t) {
    return send(fd, t.data(), t.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(t.size());
  };
  // A whole request first, answered: a connection thread serves this socket now.
  ASSERT_TRUE(send_text("GET /api/state HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
  ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  ASSERT_TRUE(send_text("GET / HTTP/1.1\r\nHost: " + host + "\r\n"));
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    // The client's own pace; it gives up after 15 s, so that a stop that
    // waits for it ends (late) instead of never.
    for (int i = 0; i < 75 && !done; ++i) {
      if (!send_text("X-Slow: " + std::to_string(i) + "\r\n")) break;
      std::this_thread::sleep_for(milliseconds(200));
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  web.Stop();
  const auto took = std::chrono::steady_clock::now() - t0;
  done = true;
  trickle.join();
  close(fd);
  EXPECT_LT(took, std::chrono::seconds(6));
}

TEST(WebAddressTest, ParsesAddressAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"8080", true, "127.0.0.1", 8080},
      {":0", true, "127.0.0.1", 0},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"[::1]:8080", true, "::1", 8080},
      {"localhost:65535", true, "localhost", 65535},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:http", false, "", 0},
      {"::1:8080", false, "", 0},
      {"[::1]8080", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    WebAddress a;
    std::string error;
    EXPECT_EQ(ParseWebAddress(c.text, &a, &error), c.ok) << c.text;
    // The address is looked at after a success, the error text after a failure.
    if (c.ok) {
      EXPECT_EQ(a.host, c.host) << c.text;
      EXPECT_EQ(a.port, c.port) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
  for (const char* h : {"127.0.0.1", "127.1.2.3", "localhost", "::1"})
    EXPECT_TRUE(IsLoopbackHost(h)) << h;
  // Near misses: an address just outside the block, one with three parts, one with a part above
  // 255, and a name that merely begins with the loopback address.
  for (const char* h :
       {"0.0.0.0", "128.0.0.1", "127.0.0", "127.0.0.256", "127.0.0.1.example", "evil"})
    EXPECT_FALSE(IsLoopbackHost(h)) << h;
}

// The Host a browser sends names the panel by a loopback name and its
// port; for http's own port 80 it leaves the port out.
TEST(WebAddressTest, AHostHeaderNamesThePanelByALoopbackNameAndItsPort) {
  struct Case {
    const char* host;
    int port;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", 8080, true},
      {"localhost:8080", 8080, true},
      {"[::1]:8080", 8080, true},
      {"127.0.0.1", 80, true},
      {"localhost", 80, true},
      {"[::1]", 80, true},
      {"127.0.0.1:80", 80, true},
      {"127.0.0.1", 8080, false},
      {"127.0.0.1:8081", 8080, false},
      {"127.0.0.1:8080", 80, false},
      {"rebind.example", 80, false},
      {"rebind.example:8080", 8080, false},
      {"", 80, false},
      {":80", 80, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsLoopbackHostHeader(c.host, c.port), c.ok) << c.host << " port " << c.port;
}

// On port 80 the page opens by the address the simulator prints for it.
TEST(WebServerStartTest, OnPort80ThePageOpensByItsPrintedAddress) {
  TraceRing ring;
  McuSimulator sim;
  SimOptions o;
  o.boot = BootTrigger::kManual;
  o.trace_ring = &ring;
  ASSERT_FALSE(sim.Start(o).empty()) << sim.Error();
  WebServer web(sim, ring);
  WebOptions w;
  w.address.port = 80;
  std::string error;
  if (!web.Start(w, &error)) {
    sim.Stop();
    GTEST_SKIP() << "port 80 cannot be had here: " << error;
  }
  // As a browser sends it for http://127.0.0.1:80/: no port in the Host.
  httplib::Client client("127.0.0.1", 80);
  auto res = client.Get("/", {{"Host", "127.0.0.1"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_NE(res->body.find("panel-token"), std::string::npos);
  web.Stop();
  sim.Stop();
}

TEST(WebServerStartTest, AnAddressBeyondTheLoopbackNeedsToBeAllowed) {
  TraceRing ring;
  McuSimulator sim;
  SimOptions o;
  o.boot = BootTrigger::kManual;
  ASSERT_FALSE(sim.Start(o).empty());
  WebServer web(sim, ring);
  WebOptions w;
  w.address.host = "0.0.0.0";
  std::string error;
  EXPECT_FALSE(web.Start(w, &error));
  // The message has to name the option that lifts the refusal, so the user learns what to do.
  EXPECT_NE(error.find("--web-allow-remote"), std::string::npos) << error;
  w.allow_remote = true;
  // The same server object is started again, so a refused start must leave it usable.
  ASSERT_TRUE(web.Start(w, &error)) << error;
  // Served to any name then, and an action's Origin must still match it.
  httplib::Client c("127.0.0.1", web.Port());
  auto res = c.Get("/", {{"Host", "headunit.lan:" + std::to_string(web.Port())}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  web.Stop();
  sim.Stop();
}

// A port another panel listens on is refused, so that a second simulator
// never shares it (connections would go to one or the other at random).
TEST(WebServerStartTest, APortAnotherPanelListensOnIsRefused) {
  TraceRing ring;
  McuSimulator first_sim, second_sim;
  SimOptions o;
  o.boot = BootTrigger::kManual;
  ASSERT_FALSE(first_sim.Start(o).empty()) << first_sim.Error();
  ASSERT_FALSE(second_sim.Start(o).empty()) << second_sim.Error();
  WebServer first(first_sim, ring), second(second_sim, ring);
  WebOptions w;
  std::string error;
  ASSERT_TRUE(first.Start(w, &error)) << error;
  w.address.port = first.Port();
  EXPECT_FALSE(second.Start(w, &error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  // Once the first has stopped, the port is free again at once.
  first.Stop();
  error.clear();
  EXPECT_TRUE(second.Start(w, &error)) << error;
  second.Stop();
  first_sim.Stop();
  second_sim.Stop();
}

// The station's texts and the version are bytes, each the character of its
// code as the driver reads them: the panel shows the same characters, and
// markup in them is text.
TEST(PanelStateTest, TextsShowEachByteAsTheCharacterOfItsCode) {
  struct Case {
    const char* bytes;
    const char* shown;  // UTF-8
  } const cases[] = {
      {"TAVIK FM", "TAVIK FM"},
      {"Caf\xE9", "Caf\xC3\xA9"},                      // a byte that is not UTF-8
      {"\xC3\xA9t\xE9", "\xC3\x83\xC2\xA9t\xC3\xA9"},  // two bytes, two characters
      {"\x80\xFF", "\xC2\x80\xC3\xBF"},
      {"<a>&'\"/>", "<a>&'\"/>"},  // 8 bytes: the whole PS
  };
  for (const Case& c : cases) {
    SimObservation obs;
    snprintf(obs.state.ps, sizeof obs.state.ps, "%s", c.bytes);
    snprintf(obs.state.radio_text, sizeof obs.state.radio_text, "%s", c.bytes);
    snprintf(obs.state.version, sizeof obs.state.version, "%s", c.bytes);
    const json j = json::parse(PanelStateJson(obs, FaultOptions{}, 0));
    const std::string shown = c.shown;
    EXPECT_EQ(j["radio"]["ps"], shown) << c.bytes;
    EXPECT_EQ(j["radio"]["radio_text"], shown) << c.bytes;
    EXPECT_EQ(j["version"], shown) << c.bytes;
  }
}

TEST(LineRatesTest, BinsCountsPerSecondOverTheLastMinute) {
  LineRates r;
  // The counters are running totals. Sample turns the difference from the previous call into
  // rates, so the test raises c and passes it in again.
  LinkCounters c;
  r.Sample(c, 0);
  EXPECT_EQ(r.Bins(), 0u);  // the starting point only
  c.host_frames = 4;
  c.mcu_frames = 10;
  c.mcu_retransmissions = 2;  // on the line from the MCU too
  c.host_retransmissions = 1;
  // Over two seconds, 4 host frames give 2.0 to the MCU, 10 frames plus 2 repeats give 6.0 from
  // it, and 2 + 1 repeats give 1.5 retransmissions. The longer gap still makes a single bin.
  r.Sample(c, 2'000'000);  // two seconds later
  ASSERT_EQ(r.Bins(), 1u);
  EXPECT_DOUBLE_EQ(r.ToMcu(0), 2.0);
  EXPECT_DOUBLE_EQ(r.FromMcu(0), 6.0);
  EXPECT_DOUBLE_EQ(r.Retransmissions(0), 1.5);
  // 70 more samples one second apart, with one host frame in each, are more than the window holds.
  for (int s = 3; s < 3 + 70; ++s) {
    c.host_frames += 1;
    r.Sample(c, s * 1'000'000);
  }
  EXPECT_EQ(r.Bins(), LineRates::kSeconds);  // the oldest fall out
  // Index 0 is the oldest bin kept. The first bin, with its 2.0 and its retransmissions, has
  // dropped out.
  EXPECT_DOUBLE_EQ(r.ToMcu(0), 1.0);
  EXPECT_DOUBLE_EQ(r.Retransmissions(0), 0.0);
  const json j = json::parse(r.Json());
  EXPECT_EQ(j["to_mcu"].size(), LineRates::kSeconds);
  // The totals cover the window and not the whole run: 60 bins of one frame make 60, although the
  // counter itself has reached 4 + 70 = 74.
  EXPECT_EQ(j["totals"]["to_mcu"], 60);
  EXPECT_EQ(j["totals"]["retransmissions"], 0);
}

}  // namespace
}  // namespace tavik::sim
