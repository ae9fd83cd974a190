// SPDX-License-Identifier: Apache-2.0
// The prompt on libedit's readline-compatible callback interface.
#include "prompt.h"

#include <editline/readline.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "session.h"

namespace tavikctl {

namespace {

constexpr int kHistoryLines = 1000;

std::vector<std::string> g_words;  // for the completion callbacks
std::string* g_line = nullptr;     // where the line handler puts its line
bool g_got = false, g_eof = false;
int g_last_byte = -1;  // the last byte libedit read from the terminal
bool g_probe = false;  // a read now must not wait: it is only a look
int g_pending = -1;    // a byte read past a malformed UTF-8 sequence: the next one

// libedit's input, from the terminal. An incremental search (Ctrl-R)
// that Enter ends puts the Enter back for itself and takes it at its next
// read; Read then asks once more with g_probe set, so that the pushed-back
// key is taken now, and an empty terminal answers "nothing" instead of
// waiting.
int ReadByte() {
  if (g_pending >= 0) {
    const int b = g_pending;
    g_pending = -1;
    return b;
  }
  unsigned char c;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return EOF;
  }
}

// libedit takes what this returns as one character: a UTF-8 sequence is
// decoded here into its code point (a malformed one gives its first byte,
// and a byte that cannot continue it is the next character).
int GetCharacter(FILE*) {
  if (g_probe && g_pending < 0) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return EOF;
  }
  const int lead = ReadByte();
  if (lead == EOF) return EOF;
  g_last_byte = lead;
  const int more = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (lead < 0x80 || more == 0) return lead;
  int code = lead & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    const int next = ReadByte();
    if (next == EOF || (next & 0xC0) != 0x80) {
      if (next != EOF) g_pending = next;
      return lead;
    }
    code = code << 6 | (next & 0x3F);
  }
  return code;
}

void OnLine(char* text) {
  if (text == nullptr) {
    g_eof = true;
  } else {
    *g_line = text;
    std::free(text);
  }
  g_got = true;
  rl_callback_handler_remove();  // no prompt until the next Read
}

char* NextWord(const char* prefix, int state) {
  static size_t next;
  if (state == 0) next = 0;
  const size_t n = std::strlen(prefix);
  while (next < g_words.size()) {
    const std::string& w = g_words[next++];
    if (w.compare(0, n, prefix) == 0) return strdup(w.c_str());
  }
  return nullptr;
}

// Only the first word is a command; later words are not completed.
char** Complete(const char* text, int start, int) {
  rl_attempted_completion_over = 1;
  if (start != 0) return nullptr;
  return rl_completion_matches(text, NextWord);
}

std::string HistoryPath() {
  if (const char* f = std::getenv("TAVIKCTL_HISTORY"); f && *f) return f;
  std::string dir;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x)
    dir = std::string(x) + "/tavik";
  else if (const char* h = std::getenv("HOME"); h && *h)
    dir = std::string(h) + "/.local/state/tavik";
  else
    return "";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir + "/tavikctl_history";
}

}  // namespace

Prompt::Prompt(std::vector<std::string> words) {
  m_edit = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (!m_edit) return;
  std::setlocale(LC_CTYPE, "");  // libedit edits by characters of the locale (UTF-8)
  g_words = std::move(words);
  rl_readline_name = "tavikctl";
  rl_catch_signals = 0;  // Ctrl-C is tavikctl's: it ends the wait in Read
  rl_attempted_completion_function = Complete;
  rl_getc_function = GetCharacter;
  rl_initialize();
  rl_parse_and_bind("bind ^R em-inc-search-prev");
  using_history();
  stifle_history(kHistoryLines);
  m_history_file = HistoryPath();
  if (!m_history_file.empty()) read_history(m_history_file.c_str());
}

Prompt::~Prompt() {
  if (m_edit && !m_history_file.empty()) write_history(m_history_file.c_str());
}

LineResult Prompt::Read(const std::string& prompt, std::string* line) {
  line->clear();
  if (m_edit) return ReadEdited(prompt, line);
  return ReadPlain(line);
}

LineResult Prompt::ReadEdited(const std::string& prompt, std::string* line) {
  g_line = line;
  g_got = g_eof = false;
  rl_callback_handler_install(prompt.c_str(), OnLine);
  while (!g_got) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptFd(), POLLIN, 0}};
    // A byte already read is taken without waiting for the terminal.
    const int r = poll(fds, 2, g_pending >= 0 ? 0 : -1);
    if (r < 0 && errno == EINTR) continue;
    if (Interrupted() || r < 0) {
      rl_callback_handler_remove();
      fputs("\n", stdout);
      return LineResult::kInterrupted;
    }
    if (g_pending < 0 && !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    g_last_byte = -1;
    rl_callback_read_char();
    if (!g_got && (g_last_byte == '\r' || g_last_byte == '\n')) {
      g_probe = true;
      rl_callback_read_char();
      g_probe = false;
    }
  }
  if (g_eof) {
    fputs("\n", stdout);
    return LineResult::kEnd;
  }
  if (!line->empty()) {
    const HIST_ENTRY* last =
        history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
    if (last == nullptr || *line != last->line) add_history(line->c_str());
  }
  return LineResult::kLine;
}

LineResult Prompt::ReadPlain(std::string* line) {
  for (;;) {
    const size_t nl = m_pending.find('\n');
    if (nl != std::string::npos) {
      *line = m_pending.substr(0, nl);
      m_pending.erase(0, nl + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return LineResult::kLine;
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptFd(), POLLIN, 0}};
    const int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (Interrupted()) return LineResult::kInterrupted;
    if (r < 0) return LineResult::kEnd;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[512];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (m_pending.empty()) return LineResult::kEnd;
      *line = m_pending;
      m_pending.clear();
      return LineResult::kLine;
    }
    m_pending.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace tavikctl
