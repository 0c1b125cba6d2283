/*
 * Forks and runs one program with its environment prepared in advance, then follows it through two
 * fields. pid_ is positive only until the child has been reaped, and exit_code_ holds the result
 * afterwards. wait_for_exit polls for the end while kill forces it; both reset pid_ once the child
 * is reaped, because the system may then give that number to another process.
 */
#include "support/background_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  std::vector<std::string> env_strings;
  // An inherited entry named in options.env is dropped here, so an override never appears twice
  // and a name without a value ends up unset.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!options.env.contains(entry.substr(0, entry.find('=')))) env_strings.push_back(entry);
  }
  for (const auto& [name, value] : options.env) {
    if (value) env_strings.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& s : args) cargv.push_back(s.data());
  cargv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(127);
    execve(cargv[0], cargv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent; a failed exec shows
    // up as exit code 127.
    _exit(127);
  }
  pid_ = pid;
}

BackgroundProgram::~BackgroundProgram() { kill(); }

std::optional<int> BackgroundProgram::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exit_code_ && pid_ > 0) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exit_code_;
}

void BackgroundProgram::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_code_ = -1;
  pid_ = -1;
}

}  // namespace testing_support
