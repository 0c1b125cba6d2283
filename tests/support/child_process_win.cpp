/*
 * Runs a child program inside a job object, with its output captured in two temporary files. The
 * constructor starts the child suspended, puts it in the job and only then resumes it; the
 * destructor ends the job, closes the handles and deletes the files. The stored exit code ties the
 * methods together: wait() fills it once, and the others look at it to learn whether the child has
 * already ended.
 */
#include "support/child_process.h"

#include <windows.h>

#include <stdexcept>

#include "support/process_start_win.h"
#include "support/temp_dir.h"

namespace testing_support {

namespace {

// The process id keeps names apart between test processes, the counter within one: the first child
// of process 42 gets velmora-child-42-1.out and velmora-child-42-2.err.
std::filesystem::path capture_file(const char* what) {
  static int counter = 0;
  return std::filesystem::temp_directory_path() /
         ("velmora-child-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) + "." + what);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ProgramOptions& options)
    : out_(capture_file("out")), err_(capture_file("err")) {
  std::wstring command_line = win::command_line(argv);
  std::wstring env_block = win::environment_block(options.env);

  HANDLE out = win::inheritable_file(out_, true);
  HANDLE err = win::inheritable_file(err_, true);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = out;
  si.hStdError = err;
  // The child and every process it starts run in a job of their own, so
  // that a kill, or the end of this object, leaves none of them behind (a
  // program the child started may wait for a user who never comes).
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) throw std::runtime_error("CreateJobObjectW failed: " + std::to_string(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  PROCESS_INFORMATION pi{};
  const std::wstring cwd = options.working_dir.empty() ? std::wstring() : options.working_dir.wstring();
  // Suspended, the child cannot start a process of its own before it is in the job; TRUE lets it
  // inherit the two file handles.
  const BOOL ok = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED, env_block.data(),
                                 cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  // Taken before the CloseHandle calls, which may overwrite the thread's last error.
  const DWORD error = GetLastError();
  CloseHandle(out);
  CloseHandle(err);
  if (!ok) {
    CloseHandle(job);
    throw std::runtime_error("CreateProcessW failed: " + std::to_string(error));
  }
  AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
  job_ = reinterpret_cast<std::intptr_t>(job);
}

ChildProcess::~ChildProcess() {
  if (!exit_code_) kill_hard();
  TerminateJobObject(reinterpret_cast<HANDLE>(job_), 137);  // whatever the child left running
  CloseHandle(reinterpret_cast<HANDLE>(job_));
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  std::error_code ignored;
  // Comes after the job's end, since a process that still has the files open could block their
  // removal.
  std::filesystem::remove(out_, ignored);
  std::filesystem::remove(err_, ignored);
}

void ChildProcess::kill_hard() {
  if (exit_code_) return;
  TerminateJobObject(reinterpret_cast<HANDLE>(job_), 137);
  // Termination is asynchronous, so the end is awaited here; this also stores the exit code.
  wait();
}

int ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(reinterpret_cast<HANDLE>(handle_), &code);
  exit_code_ = static_cast<int>(code);
  return *exit_code_;
}

std::optional<int> ChildProcess::poll() {
  if (exit_code_) return exit_code_;
  // A timeout of 0 only asks whether the child has ended; if so, wait() returns at once.
  if (WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 0) == WAIT_OBJECT_0) wait();
  return exit_code_;
}

std::string ChildProcess::output() const { return read_file(out_); }
std::string ChildProcess::errors() const { return read_file(err_); }

}  // namespace testing_support
