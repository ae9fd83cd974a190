/* SPDX-License-Identifier: Apache-2.0 */
// The simulated MCU (tavik-mcu-sim) as a child process: started on its own
// pseudo-terminal, fed console commands, stopped on the way out.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavikctl {

class SimChild {
 public:
  SimChild() = default;
  ~SimChild() { Stop(); }
  SimChild(const SimChild&) = delete;
  SimChild& operator=(const SimChild&) = delete;

  // Starts `exe` with `args`; its standard error goes to `log_path` ("": to
  // no file that stays, its first line shown in Error() when the start
  // fails). Waits up to `timeout_ms` for the first line of its output, the
  // line's slave path. False with Error() set on failure.
  bool Start(const std::string& exe, const std::vector<std::string>& args,
             const std::string& log_path, int timeout_ms);
  // Sends one console command line (see tavik-mcu-sim's "help").
  bool Command(const std::string& line);
  // Sends one and waits up to timeout_ms for the simulator's verdict (it
  // runs with --console-status): 1 done, 0 refused, -1 no answer (also when
  // `wake_fd`, if given, becomes readable first). `answer` gets what it
  // printed, lines ending in '\n'.
  int Ask(const std::string& line, std::string* answer, int timeout_ms, int wake_fd = -1);
  // Asks it to quit, then terminates it if it does not; returns its exit status
  // (-1 when it had to be killed or was not running).
  int Stop();

  bool Running() const { return m_pid > 0; }
  const std::string& SlavePath() const { return m_slave_path; }
  const std::string& Error() const { return m_error; }

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_stdout = -1;      // the console's answers after the first line
  std::string m_pending;  // read from m_stdout, not yet taken
  int m_unanswered = 0;   // commands whose verdict did not come in time
  std::string m_slave_path;
  std::string m_error;
};

// Where tavik-mcu-sim is: `given` if not empty, else $TAVIK_MCU_SIM, else
// beside this program's own executable, else "tavik-mcu-sim" (searched in PATH).
std::string FindSimulator(const std::string& given);

// Whether a simulator's --trace of `path` would go to its standard output
// ("-", /dev/stdout), which is the pipe its parent reads only for console
// answers: a trace there fills the pipe and stops the simulated MCU.
bool TraceIsStandardOutput(const std::string& path);

}  // namespace tavikctl
