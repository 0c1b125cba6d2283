#include "support/child_process.h"

#include <windows.h>

#include <map>
#include <stdexcept>

#include "support/temp_dir.h"

namespace testing_support {

namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

std::filesystem::path capture_file(const char* what) {
  static int counter = 0;
  return std::filesystem::temp_directory_path() / ("velmora-child-" + std::to_string(GetCurrentProcessId()) + "-" +
                                                   std::to_string(++counter) + "." + what);
}

HANDLE inheritable_file(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ProgramOptions& options)
    : out_(capture_file("out")), err_(capture_file("err")) {
  std::wstring command_line;
  for (const std::string& arg : argv) {
    if (!command_line.empty()) command_line += L' ';
    command_line += quote(widen(arg));
  }
  // The environment block: the caller's with the changes of `options`.
  std::map<std::wstring, std::wstring> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring entry = p;
      std::size_t eq = entry.find(L'=', 1);
      if (eq != std::wstring::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[widen(name)] = widen(*value);
    } else {
      env.erase(widen(name));
    }
  }
  std::wstring env_block;
  for (const auto& [name, value] : env) env_block += name + L"=" + value + L'\0';
  env_block += L'\0';

  HANDLE out = inheritable_file(out_, true);
  HANDLE err = inheritable_file(err_, true);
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
  const BOOL ok = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED, env_block.data(),
                                 cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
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
  std::filesystem::remove(out_, ignored);
  std::filesystem::remove(err_, ignored);
}

void ChildProcess::kill_hard() {
  if (exit_code_) return;
  TerminateJobObject(reinterpret_cast<HANDLE>(job_), 137);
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
  if (WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 0) == WAIT_OBJECT_0) wait();
  return exit_code_;
}

std::string ChildProcess::output() const { return read_file(out_); }
std::string ChildProcess::errors() const { return read_file(err_); }

}  // namespace testing_support
