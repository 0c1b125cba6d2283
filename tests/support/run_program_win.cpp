#include "support/run_program.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/text.h"
#include "platform/wide_win.h"
#include "support/temp_dir.h"

namespace testing_support {

namespace {

// Quoted so that CommandLineToArgvW (and the C runtime) give it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    line.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    line += arg[i];
  }
  line += L'"';
}

HANDLE inheritable_file(const std::filesystem::path& p, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + platform::utf8(p));
  return h;
}

std::wstring name_of(const std::wstring& entry) {
  return entry.substr(0, entry.find(L'=', 1));  // "=C:=C:\..." entries start with '='
}

// The environment block: this process's variables with `changes` applied,
// sorted by name without regard to case, as CreateProcessW requires.
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes) {
  const auto same_name = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
  };
  std::vector<std::wstring> entries;
  wchar_t* current = GetEnvironmentStringsW();
  for (const wchar_t* e = current; *e; e += wcslen(e) + 1) {
    std::wstring entry = e;
    bool replaced = false;
    for (const auto& change : changes) replaced = replaced || same_name(platform::win::widen(change.first), name_of(entry));
    if (!replaced) entries.push_back(std::move(entry));
  }
  FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(platform::win::widen(name + "=" + *value));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(name_of(a).c_str(), -1, name_of(b).c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) block += entry + L'\0';
  block += L'\0';
  return block;
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
  TempDir capture;
  const auto out_path = capture / "out";
  const auto err_path = capture / "err";
  std::wstring line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += L' ';
    append_quoted(line, platform::win::widen(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = inheritable_file(out_path, true);
  si.hStdError = inheritable_file(err_path, true);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  si.hStdInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  std::wstring env = environment_block(options.env);
  const std::wstring program = platform::path_from_utf8(argv.at(0)).wstring();
  const std::wstring dir = options.working_dir.wstring();
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                                      dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  CloseHandle(si.hStdOutput);
  CloseHandle(si.hStdError);
  if (si.hStdInput != INVALID_HANDLE_VALUE) CloseHandle(si.hStdInput);
  ProgramResult result;
  if (!started) {
    result.exit_code = 127;  // as a POSIX shell says for a program it cannot start
    result.err = "cannot start " + argv.at(0);
    return result;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  result.exit_code = static_cast<int>(code);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

std::size_t open_file_count() {
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count)) throw std::runtime_error("GetProcessHandleCount failed");
  return count;
}

}  // namespace testing_support
