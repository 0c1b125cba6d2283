#include "support/host_program.h"

#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/text.h"
#include "platform/wide_win.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

constexpr auto HOST_PROGRAM_LIMIT = std::chrono::seconds(120);

// One word for /bin/sh, whatever it holds.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Single quotes keep every character but the quote itself, which has to close the word, stand
    // escaped and open it again: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Starts /bin/sh -c `script` through Wine; it runs on its own. Wine starts a
// Linux program outside of Windows' process table and reports its start with
// a PROCESS_INFORMATION whose handles it never set: they are whatever was on
// the stack, often a handle of this process. Closing them closed a lock's
// event (its waiter then slept for good), a thread's handle and open files,
// so they are left alone.
void start_sh(const std::string& script) {
  std::wstring line = L"/bin/sh -c \"";
  for (wchar_t c : platform::win::widen(script)) {
    if (c == L'"') line += L'\\';  // the script holds no backslash before a quote of its own
    line += c;
  }
  line += L'"';
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    throw std::runtime_error("cannot start /bin/sh through Wine (error " + std::to_string(GetLastError()) + ")");
  }
}

// With exec the program replaces the shell that runs this text and keeps its process id, which
// HostProcess relies on.
std::string command_text(const std::vector<std::string>& argv) {
  std::string text = "exec";
  for (const std::string& a : argv) text += " " + sh_quote(a);
  return text;
}

bool wait_for_file(const fs::path& p) {
  // A steady clock, so that setting the system time neither shortens nor stretches the wait.
  const auto deadline = std::chrono::steady_clock::now() + HOST_PROGRAM_LIMIT;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

std::string host_path(const fs::path& p) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  // Looked up at run time, since only Wine's kernel32.dll exports this function; a plain import
  // would keep the program from loading on Windows.
  static const auto to_unix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix) return platform::utf8(p);  // not under Wine: there are no other programs to name it for
  const fs::path absolute = fs::absolute(p);
  // Wine names only what exists; a file still to be made is named by its folder.
  const bool exists = fs::exists(absolute);
  // For a new file C:\t\out, Wine translates C:\t and "/out" is added below, so the folder has to
  // exist already.
  const fs::path named = exists ? absolute : absolute.parent_path();
  char* unix_name = to_unix(named.c_str());
  if (!unix_name) throw std::runtime_error("Wine has no host path for " + platform::utf8(p));
  std::string out = unix_name;
  // Wine allocates the name on the process heap, so it is freed there, once copied.
  HeapFree(GetProcessHeap(), 0, unix_name);
  if (!exists) out += "/" + platform::utf8(absolute.filename());
  return out;
}

ProgramResult run_host_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
  TempDir files;
  const fs::path out = files / "out";
  const fs::path err = files / "err";
  const fs::path rc = files / "rc";
  std::string script;
  if (!options.working_dir.empty()) script += "cd " + sh_quote(host_path(options.working_dir)) + " && ";
  for (const auto& [name, value] : options.env) {
    script += value ? "export " + name + "=" + sh_quote(*value) + "; " : "unset " + name + "; ";
  }
  script = "(" + script + command_text(argv) + " >" + sh_quote(host_path(out)) + " 2>" + sh_quote(host_path(err)) +
           " </dev/null); echo $? >" + sh_quote(host_path(rc) + ".tmp") + " && mv " + sh_quote(host_path(rc) + ".tmp") +
           " " + sh_quote(host_path(rc));
  start_sh(script);
  ProgramResult result;
  if (!wait_for_file(rc)) {
    result.err = "host program did not end: " + argv.at(0);
    return result;
  }
  result.exit_code = std::stoi(read_file(rc));
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

HostProcess::HostProcess(const std::vector<std::string>& argv, const fs::path& output) {
  const fs::path pid_file = work_ / "pid";
  // The shell writes its own id before exec turns it into the program, so the id in the file is
  // the program's.
  const std::string script = "echo $$ >" + sh_quote(host_path(pid_file) + ".tmp") + " && mv " +
                             sh_quote(host_path(pid_file) + ".tmp") + " " + sh_quote(host_path(pid_file)) + " && " +
                             command_text(argv) + " >" + sh_quote(host_path(output)) + " 2>&1 </dev/null";
  start_sh(script);
  if (!wait_for_file(pid_file)) throw std::runtime_error("cannot start " + argv.at(0));
  pid_ = std::stoll(read_file(pid_file));
}

HostProcess::~HostProcess() {
  // Without a signal named, kill sends SIGTERM. The wait in run_host_program is for kill itself.
  if (pid_ > 0) run_host_program({"/bin/kill", std::to_string(pid_)});
}

}  // namespace testing_support
