/*
 * Runs host programs as ordinary child processes. HostProcess spawns the program with a pipe as
 * its standard input and keeps the pid and the pipe's write end; its destructor sends SIGTERM,
 * reaps the child and closes the pipe.
 */
#include "support/host_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/text.h"

extern char** environ;

namespace testing_support {

std::string host_path(const std::filesystem::path& p) { return platform::utf8(p); }

ProgramResult run_host_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
  return run_program(argv, options);
}

HostProcess::HostProcess(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  int in_pipe[2];
  // O_CLOEXEC keeps the write end out of the child: holding it itself, the child would never see
  // end of file when this process ends.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open of descriptor 1, so that errors join the output in the same file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  stdin_fd_ = in_pipe[1];
  if (rc != 0) {
    close(stdin_fd_);
    throw std::runtime_error("cannot start " + argv.at(0));
  }
  pid_ = pid;
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    kill(static_cast<pid_t>(pid_), SIGTERM);
    // A signal can interrupt waitpid with EINTR; trying again makes sure the child is reaped.
    while (waitpid(static_cast<pid_t>(pid_), nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (stdin_fd_ >= 0) close(stdin_fd_);
}

}  // namespace testing_support
