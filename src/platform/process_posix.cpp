#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace platform {

namespace {

// Owns both ends of a pipe. -1 marks a closed end, so an early close and the destructor never
// close one descriptor twice.
class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

struct Argv {
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  explicit Argv(const ProcessSpec& command) {
    strings.push_back(command.program.string());
    strings.insert(strings.end(), command.arguments.begin(), command.arguments.end());
    // Pointers are taken only once strings is complete: a later growth would move short strings
    // and leave these dangling.
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
};

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const ProcessSpec& command, const Argv& argv, int error_fd, bool new_session,
                             int stdout_fd = -1) {
  if (new_session) setsid();
  if (stdout_fd >= 0 && dup2(stdout_fd, STDOUT_FILENO) < 0) {
    int e = errno;
    (void)!write(error_fd, &e, sizeof e);
    // _exit leaves out the exit handlers and stdio flushing that the child inherited from the
    // parent.
    _exit(127);
  }
  // Hand the program none of our descriptors beyond the standard three.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != error_fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // The signal mask survives exec, so signals blocked in the calling thread would stay blocked in
  // the program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!command.working_dir.empty() && chdir(command.working_dir.c_str()) != 0) {
    int e = errno;
    (void)!write(error_fd, &e, sizeof e);
    _exit(127);
  }
  execv(argv.pointers[0], argv.pointers.data());
  int e = errno;
  (void)!write(error_fd, &e, sizeof e);
  _exit(127);
}

// Waits for the report pipe: EOF means exec succeeded, an int is its errno.
void check_started(Pipe& report, const ProcessSpec& command) {
  report.close_write();
  int e = 0;
  ssize_t n;
  do {
    n = read(report.read_end(), &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof e)) {
    throw detail::start_error(std::error_code(e, std::generic_category()), command.program);
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int run_and_wait(const ProcessSpec& command) {
  Argv argv(command);
  Pipe report;
  pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) exec_child(command, argv, report.write_end(), false);
  try {
    check_started(report, command);
  } catch (...) {
    // The child has already failed and is exiting; reaping it here leaves no zombie.
    wait_for(pid);
    throw;
  }
  return wait_for(pid);
}

int run_relaying_output(const ProcessSpec& command) { return run_and_wait(command); }

void start_detached(const ProcessSpec& command) {
  // Double fork: the program is adopted by init, so it is never a zombie of
  // ours and outlives us; setsid detaches it from our terminal and signals.
  Argv argv(command);
  Pipe report;
  pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    pid_t grandchild = fork();
    if (grandchild < 0) {
      int e = errno;
      (void)!write(report.write_end(), &e, sizeof e);
      _exit(127);
    }
    if (grandchild == 0) exec_child(command, argv, report.write_end(), true);
    _exit(0);
  }
  // The middle process exits right after its fork, so this wait is short; the errno of a failed
  // start stays in the pipe until it is read.
  wait_for(pid);
  check_started(report, command);
}

CapturedRun run_and_capture(const ProcessSpec& command) {
  Argv argv(command);
  Pipe report;
  Pipe output;
  pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) exec_child(command, argv, report.write_end(), false, output.write_end());
  // Otherwise our own copy would keep the read loop from ever reaching end of file.
  output.close_write();
  try {
    check_started(report, command);
  } catch (...) {
    wait_for(pid);
    throw;
  }
  CapturedRun run;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(output.read_end(), buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // Waiting comes after the output is drained: a program blocked on a full pipe would never exit.
  run.exit_code = wait_for(pid);
  return run;
}

std::filesystem::path find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string_view::npos) return {};
  std::string_view rest(path);
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // PATH "/usr/bin::/bin" gives "/usr/bin", "" and "/bin"; the empty entry, which a shell takes
    // as the current folder, is skipped.
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// pgrep and pkill have no fixed folder across systems: PATH finds them.
std::filesystem::path system_folder() { return {}; }

}  // namespace platform

namespace platform {

bool start_elevated(const std::filesystem::path&, const std::string&, const std::filesystem::path&) noexcept {
  return false;
}

}  // namespace platform
