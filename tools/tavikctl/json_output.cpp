// SPDX-License-Identifier: Apache-2.0
// The JSON lines of tavikctl --json. A command's text output is captured by
// pointing stdout and stderr at memory streams while it runs; notifications
// shown meanwhile go to the real standard output at once.
#include "json_output.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "commands.h"
#include "notifications.h"

namespace tavikctl::json {

namespace {

// Writes each JSON object as one line to the real standard output. RunCaptured swaps the global
// stdout and stderr for memory streams while a command runs and parks the real stream in
// g_real_stdout, so PrintNotification, called meanwhile, still gets past the capture through
// Out(). The captured text is split into lines and printed as the result once both streams are
// back.
bool g_enabled = false;
FILE* g_real_stdout = nullptr;  // while a command runs with its output captured

FILE* Out() { return g_real_stdout != nullptr ? g_real_stdout : stdout; }

bool PrintObject(const nlohmann::json& object) {
  // Indent -1 keeps the object on one line, and newlines inside strings are escaped. With the
  // replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fputs(text.c_str(), Out());
  std::fputc('\n', Out());
  return std::fflush(Out()) == 0 && !std::ferror(Out());
}

// Splits at '\n' and keeps blank lines: "a\n\nb\n" gives "a", "" and "b". A last line without its
// line end still counts; empty text gives no lines.
std::vector<std::string> Lines(const char* text, size_t n) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += text[i];
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

void Enable() { g_enabled = true; }
bool Enabled() { return g_enabled; }

bool PrintNotification(const Session& s, const Msg& m) {
  const Notification* n = FindById(m.id);
  nlohmann::json o;
  o["type"] = "notification";
  o["time"] = s.Seconds();
  o["name"] = n ? (s.full_names ? n->full_name : n->name) : nullptr;
  o["id"] = m.id;
  o["wparam"] = m.wparam;
  o["lparam"] = m.lparam;
  if (n) o["state"] = n->describe(m.wparam);
  return PrintObject(o);
}

int RunCaptured(const std::vector<std::string>& words, const std::function<int()>& run) {
  char* out_text = nullptr;
  char* err_text = nullptr;
  size_t out_n = 0, err_n = 0;
  FILE* out = open_memstream(&out_text, &out_n);
  FILE* err = open_memstream(&err_text, &err_n);
  FILE* real_out = stdout;
  FILE* real_err = stderr;
  int rc;
  if (out == nullptr || err == nullptr) {
    rc = run();
  } else {
    g_real_stdout = real_out;
    stdout = out;
    stderr = err;
    rc = run();
    stdout = real_out;
    stderr = real_err;
    g_real_stdout = nullptr;
  }
  // Closing a memory stream brings its pointer and size up to date, so this comes before the text
  // is read. The buffers outlive the streams and are freed below, after Lines has copied them.
  if (out) std::fclose(out);
  if (err) std::fclose(err);
  const std::vector<std::string>& a = words;
  nlohmann::json o;
  o["type"] = "result";
  o["command"] = a.empty() ? "" : a[0];
  o["args"] = nlohmann::json::array();
  for (size_t i = 1; i < a.size(); ++i) o["args"].push_back(a[i]);
  // Quitting is reported as success, but rc itself is returned unchanged so that the caller still
  // sees kExitQuit.
  o["exit"] = rc == kExitQuit ? 0 : rc;
  o["output"] = Lines(out_text ? out_text : "", out_n);
  o["errors"] = Lines(err_text ? err_text : "", err_n);
  std::free(out_text);
  std::free(err_text);
  PrintObject(o);
  return rc;
}

}  // namespace tavikctl::json
