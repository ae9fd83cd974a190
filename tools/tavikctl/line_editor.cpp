// The interactive prompt's line editor (raw terminal mode, VT100 sequences).
#include "line_editor.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "session.h"

namespace tavikctl {

// Reads lines from standard input, with in-place editing or plain. Read takes the edited path only
// when input and output are both terminals and raw mode could be set, and it puts MakeRaw and
// Restore around ReadEdited, so the terminal is raw only while a line is typed. Both paths get
// their bytes from ReadByte, which also watches the interrupt descriptor. The edited path keeps a
// buffer and a cursor offset into it, and redraws the line after a key that does not end it.
static_assert(sizeof(termios) <= 128, "termios fits the saved buffer");

namespace {

// write() may take only part of the text, so the loop goes on from what is done.
void Out(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += static_cast<size_t>(n);
  }
}

}  // namespace

LineResult LineEditor::Read(const std::string& prompt, std::string* line) {
  line->clear();
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && MakeRaw()) {
    LineResult r = ReadEdited(prompt, line);
    Restore();
    // Only a completed, non-empty line enters the history, and not when it equals the newest
    // entry.
    if (r == LineResult::kLine && !line->empty() &&
        (m_history.empty() || m_history.back() != *line))
      m_history.push_back(*line);
    return r;
  }
  if (isatty(STDIN_FILENO)) Out(prompt);  // no prompts into a pipe's output
  return ReadPlain(line);
}

bool LineEditor::MakeRaw() {
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) != 0) return false;
  // The static_assert at the top of the file guarantees that this copy fits the array.
  memcpy(m_saved_termios, &t, sizeof t);
  m_saved = true;
  // With ISIG off, Ctrl-C arrives as byte 3 instead of raising a signal; with ICRNL off, Enter
  // arrives as '\r'. ReadEdited handles both bytes itself.
  t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
  t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) != 0) return false;
  m_raw = true;
  return true;
}

// Does nothing unless raw mode is on, so the destructor can call it again after Read has restored
// the terminal.
void LineEditor::Restore() {
  if (!m_raw || !m_saved) return;
  termios t{};
  memcpy(&t, m_saved_termios, sizeof t);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
  m_raw = false;
}

int LineEditor::ReadByte() {
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptFd(), POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // Tested before the input, so an interruption wins over bytes that are already waiting.
    if (Interrupted()) return -2;
    if (r < 0) return -1;
    // A hang-up goes through read() as well: bytes left in a closed pipe are still delivered, and
    // the end then shows as a read of 0 bytes, which gives -1.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      unsigned char c;
      ssize_t n = read(STDIN_FILENO, &c, 1);
      if (n == 1) return c;
      if (n < 0 && errno == EINTR) continue;
      return -1;
    }
  }
}

// m_pending outlives an interruption, so the next call goes on with a partly read line.
LineResult LineEditor::ReadPlain(std::string* line) {
  for (;;) {
    size_t nl = m_pending.find('\n');
    if (nl != std::string::npos) {
      *line = m_pending.substr(0, nl);
      m_pending.erase(0, nl + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return LineResult::kLine;
    }
    int c = ReadByte();
    if (c == -2) return LineResult::kInterrupted;
    if (c == -1) {
      if (m_pending.empty()) return LineResult::kEnd;
      *line = m_pending;
      // Input that ends without a newline still yields its last line; the next call finds
      // m_pending empty and returns kEnd.
      m_pending.clear();
      return LineResult::kLine;
    }
    m_pending += static_cast<char>(c);
  }
}

void LineEditor::Redraw(const std::string& prompt, const std::string& buf, size_t cursor) {
  std::string s = "\r" + prompt + buf + "\x1b[K";
  // Printing leaves the cursor behind the text, so it is moved back by the difference: 10 bytes
  // with the cursor at 7 send ESC[3D. At the end nothing is sent, since terminals take a count of
  // 0 as 1.
  if (cursor < buf.size()) s += "\x1b[" + std::to_string(buf.size() - cursor) + "D";
  Out(s);
}

void LineEditor::Complete(std::string* buf, size_t* cursor) {
  // Only the first word, and only at its end.
  if (buf->find(' ') != std::string::npos || *cursor != buf->size()) return;
  std::vector<std::string> hits;
  for (const auto& w : m_words)
    if (w.compare(0, buf->size(), *buf) == 0) hits.push_back(w);
  if (hits.empty()) return;
  std::string common = hits[0];
  for (const auto& h : hits) {
    size_t i = 0;
    while (i < common.size() && i < h.size() && common[i] == h[i]) ++i;
    // Cuts common down to the prefix shared with this hit; after the loop it is shared by all
    // hits.
    common.resize(i);
  }
  if (hits.size() == 1) common += ' ';
  if (common.size() > buf->size()) {
    *buf = common;
    *cursor = buf->size();
  } else if (hits.size() > 1) {
    std::string list = "\r\n";
    for (const auto& h : hits) list += h + "  ";
    Out(list + "\r\n");
  }
}

LineResult LineEditor::ReadEdited(const std::string& prompt, std::string* line) {
  std::string buf;
  size_t cursor = 0;
  // An index equal to m_history.size() stands for the new line, not for a stored entry.
  size_t hist = m_history.size();
  Redraw(prompt, buf, cursor);
  for (;;) {
    int c = ReadByte();
    if (c == -2) {
      Out("\r\n");
      return LineResult::kInterrupted;
    }
    if (c == -1) {
      Out("\r\n");
      return LineResult::kEnd;
    }
    switch (c) {
      case '\r':
      case '\n':
        Out("\r\n");
        *line = buf;
        return LineResult::kLine;
      case 3:  // Ctrl-C: drop the line; on an empty line, leave
        Out("^C\r\n");
        if (buf.empty()) return LineResult::kInterrupted;
        buf.clear();
        cursor = 0;
        break;
      case 4:  // Ctrl-D: end on an empty line, else delete under the cursor
        if (buf.empty()) {
          Out("\r\n");
          return LineResult::kEnd;
        }
        if (cursor < buf.size()) buf.erase(cursor, 1);
        break;
      case 1:
        cursor = 0;
        break;
      case 5:
        cursor = buf.size();
        break;
      case 2:
        if (cursor > 0) --cursor;
        break;
      case 6:
        if (cursor < buf.size()) ++cursor;
        break;
      case 11:
        buf.erase(cursor);
        break;
      case 21:
        buf.erase(0, cursor);
        cursor = 0;
        break;
      case 23: {  // Ctrl-W: the word before the cursor
        // Skips the spaces before the cursor, then the word: in "bass 12  " with the cursor at 9,
        // start goes to 7 and then to 5, which leaves "bass ".
        size_t start = cursor;
        while (start > 0 && buf[start - 1] == ' ') --start;
        while (start > 0 && buf[start - 1] != ' ') --start;
        buf.erase(start, cursor - start);
        cursor = start;
        break;
      }
      case 12:
        Out("\x1b[H\x1b[2J");
        break;
      case 9:
        Complete(&buf, &cursor);
        break;
      case 8:
      case 127:
        if (cursor > 0) buf.erase(--cursor, 1);
        break;
      case 27: {  // escape sequences: arrows, Home, End, Delete
        int a = ReadByte();
        if (a < 0) break;
        int b = ReadByte();
        if (b < 0) break;
        if (a != '[' && a != 'O') break;
        if (b >= '0' && b <= '9') {
          int t = ReadByte();
          if (t != '~') break;
          if (b == '1' || b == '7') cursor = 0;
          if (b == '4' || b == '8') cursor = buf.size();
          if (b == '3' && cursor < buf.size()) buf.erase(cursor, 1);
          break;
        }
        if (b == 'D' && cursor > 0) --cursor;
        if (b == 'C' && cursor < buf.size()) ++cursor;
        if (b == 'H') cursor = 0;
        if (b == 'F') cursor = buf.size();
        if (b == 'A' && hist > 0) {
          buf = m_history[--hist];
          cursor = buf.size();
        }
        if (b == 'B' && hist < m_history.size()) {
          ++hist;
          // Stepping down past the newest entry gives an empty line.
          buf = hist < m_history.size() ? m_history[hist] : std::string();
          cursor = buf.size();
        }
        break;
      }
      default:
        if (c >= 0x20) buf.insert(cursor++, 1, static_cast<char>(c));
        break;
    }
    Redraw(prompt, buf, cursor);
  }
}

}  // namespace tavikctl
