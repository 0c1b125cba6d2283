/*
 * Runs a child with fork and execve, its output and errors captured in two temporary files that
 * the destructor removes. handle_ holds the pid, and exit_code_ doubles as the mark that the child
 * has been reaped. wait and poll both fill it from waitpid, kill_hard goes through wait, and each
 * returns early once it is set, so a reaped pid is not used again.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

namespace testing_support {

namespace {

// The pid keeps test processes apart and the counter keeps calls apart: the first child gets
// "-1.out" and "-2.err".
std::filesystem::path capture_file(const char* what) {
  static int counter = 0;
  return std::filesystem::temp_directory_path() /
         ("velmora-child-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "." + what);
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ProgramOptions& options)
    : out_(capture_file("out")), err_(capture_file("err")) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!options.env.contains(entry.substr(0, entry.find('=')))) env_strings.push_back(entry);
  }
  for (const auto& [name, value] : options.env) {
    if (value) env_strings.push_back(name + "=" + *value);
  }
  // Pointers into env_strings, which must not change from here on. Everything is built before the
  // fork, leaving the child only simple system calls to make.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& s : args) cargv.push_back(s.data());
  cargv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null_in = open("/dev/null", O_RDONLY);
    dup2(out, 1);
    dup2(err, 2);
    dup2(null_in, 0);
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(127);
    execve(cargv[0], cargv.data(), envp.data());
    // A program that cannot be executed is therefore reported as exit code 127, not by an
    // exception.
    _exit(127);
  }
  handle_ = pid;
}

ChildProcess::~ChildProcess() {
  if (!exit_code_) kill_hard();
  std::error_code ignored;
  std::filesystem::remove(out_, ignored);
  std::filesystem::remove(err_, ignored);
}

void ChildProcess::kill_hard() {
  if (exit_code_) return;
  ::kill(static_cast<pid_t>(handle_), SIGKILL);
  wait();
}

int ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  int status = 0;
  while (waitpid(static_cast<pid_t>(handle_), &status, 0) < 0) {
  }
  exit_code_ = exit_code_of(status);
  return *exit_code_;
}

std::optional<int> ChildProcess::poll() {
  if (exit_code_) return exit_code_;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, which leaves exit_code_ empty.
  if (waitpid(static_cast<pid_t>(handle_), &status, WNOHANG) == static_cast<pid_t>(handle_)) {
    exit_code_ = exit_code_of(status);
  }
  return exit_code_;
}

std::string ChildProcess::output() const { return read_file(out_); }
std::string ChildProcess::errors() const { return read_file(err_); }

}  // namespace testing_support
