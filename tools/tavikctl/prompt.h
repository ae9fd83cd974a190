/* SPDX-License-Identifier: Apache-2.0 */
// The interactive prompt: libedit's line editing (UTF-8 aware, emacs keys,
// Ctrl-R history search, Tab completion of the command word) through its
// callback interface inside tavikctl's own poll loop, so that Ctrl-C ends
// the wait at once; a history file kept between sessions. Plain line input
// when standard input is not a terminal.
#pragma once

#include <string>
#include <vector>

namespace tavikctl {

enum class LineResult { kLine, kEnd, kInterrupted };

class Prompt {
 public:
  // `words`: the command names Tab completes. The history file is
  // $TAVIKCTL_HISTORY, else $XDG_STATE_HOME/tavik/tavikctl_history, else
  // ~/.local/state/tavik/tavikctl_history.
  explicit Prompt(std::vector<std::string> words);
  ~Prompt();  // writes the history file
  Prompt(const Prompt&) = delete;
  Prompt& operator=(const Prompt&) = delete;

  // Reads one line after showing `prompt`. kEnd at end of input (Ctrl-D on
  // an empty line); kInterrupted on Ctrl-C or a signal.
  LineResult Read(const std::string& prompt, std::string* line);

  const std::string& HistoryFile() const { return m_history_file; }

 private:
  LineResult ReadEdited(const std::string& prompt, std::string* line);
  LineResult ReadPlain(std::string* line);

  bool m_edit = false;  // standard input and output are a terminal
  std::string m_history_file;
  std::string m_pending;  // plain input read beyond the last line
};

}  // namespace tavikctl
