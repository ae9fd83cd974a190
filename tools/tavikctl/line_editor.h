// A small line editor for the interactive prompt: cursor keys, history,
// Home/End, Ctrl-A/E/K/U/W, Tab completion of the first word. Falls back to
// plain line input when standard input is not a terminal.
#pragma once

#include <string>
#include <vector>

namespace tavikctl {

enum class LineResult { kLine, kEnd, kInterrupted };

class LineEditor {
 public:
  explicit LineEditor(std::vector<std::string> words) : m_words(std::move(words)) {}
  ~LineEditor() { Restore(); }

  // Reads one line after printing `prompt`. kEnd at end of input (Ctrl-D on
  // an empty line); kInterrupted on Ctrl-C or a signal.
  LineResult Read(const std::string& prompt, std::string* line);

 private:
  LineResult ReadPlain(std::string* line);
  LineResult ReadEdited(const std::string& prompt, std::string* line);
  bool MakeRaw();
  void Restore();
  int ReadByte();  // -1 end, -2 interrupted
  void Redraw(const std::string& prompt, const std::string& buf, size_t cursor);
  void Complete(std::string* buf, size_t* cursor);

  std::vector<std::string> m_words;
  std::vector<std::string> m_history;
  std::string m_pending;  // plain input read beyond the last line
  bool m_raw = false;
  bool m_saved = false;
  char m_saved_termios[128] = {};  // struct termios, kept opaque here
};

}  // namespace tavikctl
