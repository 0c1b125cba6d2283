#include "process.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/console.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "platform/wide_win.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform {

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    // Win32 calls signal "no handle" by null or by INVALID_HANDLE_VALUE, so neither is closed.
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::wstring command_line(const ProcessSpec& command) {
  // The program comes first because the started program sees it as its argument 0. quote_argument
  // is given narrow text, hence the round trip from wide and back.
  std::wstring line = win::widen(quote_argument(win::narrow(command.program.wstring())));
  for (const auto& arg : command.arguments) {
    line += L' ';
    line += win::widen(quote_argument(arg));
  }
  return line;
}

[[noreturn]] void throw_last_error(const std::string& what) { throw std::system_error(last_system_error(), what); }

// Starts the program. With `stdout_pipe` (and `stderr_pipe`), that handle
// (and no other of ours) becomes the program's standard output (error).
Handle start(const ProcessSpec& command, HANDLE stdout_pipe = nullptr, HANDLE stderr_pipe = nullptr) {
  std::wstring line = command_line(command);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  DWORD flags = command.creation_flags | CREATE_UNICODE_ENVIRONMENT;
  if (command.new_hidden_console) {
    flags |= CREATE_NEW_CONSOLE;
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  std::vector<char> attribute_buffer;
  struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const { DeleteProcThreadAttributeList(list); }
  };
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter> attributes;
  HANDLE inherited[2] = {};
  DWORD inherited_count = 0;
  for (HANDLE pipe : {stdout_pipe, stderr_pipe}) {
    if (pipe) inherited[inherited_count++] = pipe;
  }
  if (inherited_count > 0) {
    // Inheritance is switched on for the pipe only: the handle list keeps
    // every other inheritable handle of this process out of the program.
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_buffer.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) throw_last_error("InitializeProcThreadAttributeList");
    attributes.reset(list);
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
      throw_last_error("UpdateProcThreadAttribute");
    }
    si.lpAttributeList = list;
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdOutput = stdout_pipe;
    si.StartupInfo.hStdError = stderr_pipe;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION pi{};
  std::wstring dir = command.working_dir.wstring();
  if (!CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, inherited_count > 0 ? TRUE : FALSE, flags,
                      nullptr, dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi)) {
    throw detail::start_error(last_system_error(), command.program);
  }
  CloseHandle(pi.hThread);
  return Handle(pi.hProcess);
}

int wait_for(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) throw_last_error("GetExitCodeProcess");
  // Codes above 0x7FFFFFFF turn negative: a crash with 0xC0000005 comes back as -1073741819.
  return static_cast<int>(code);
}

std::wstring environment(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? std::wstring(value) : std::wstring();
}

}  // namespace

int run_and_wait(const ProcessSpec& command) {
  Handle process = start(command);
  return wait_for(process.get());
}

// The returned handle is closed at once, which does not end the program.
void start_detached(const ProcessSpec& command) { start(command); }

CapturedRun run_and_capture(const ProcessSpec& command) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) throw_last_error("CreatePipe");
  Handle reader(read_end);
  Handle writer(write_end);
  // CreatePipe made both ends inheritable, but the program needs just the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  Handle process = start(command, write_end);
  writer.reset();  // the program holds the only write end now: its exit ends the reads
  CapturedRun run;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) run.output.append(buffer, n);
  // Waiting comes after the reads: a program blocked on a full pipe would never exit if nobody
  // drained it.
  run.exit_code = wait_for(process.get());
  return run;
}

int run_relaying_output(const ProcessSpec& command) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE ends[2][2] = {};  // [stream][read, write]
  std::vector<Handle> owned;
  for (auto& pair : ends) {
    if (!CreatePipe(&pair[0], &pair[1], &inheritable, 0)) throw_last_error("CreatePipe");
    owned.emplace_back(pair[0]);
    owned.emplace_back(pair[1]);
    SetHandleInformation(pair[0], HANDLE_FLAG_INHERIT, 0);
  }
  Handle process = start(command, ends[0][1], ends[1][1]);
  owned[1].reset();  // the program holds the only write ends now: its exit ends the reads
  owned[3].reset();
  // Each stream is passed on as it comes, whole UTF-8 characters at a time
  // (a console gets them as UTF-16).
  auto relay = [](HANDLE from, OutputStream to) {
    std::string pending;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      pending.append(buffer, n);
      const std::size_t whole = complete_utf8_prefix(pending);
      write_output(to, std::string_view(pending).substr(0, whole));
      pending.erase(0, whole);
    }
    if (!pending.empty()) write_output(to, pending);
  };
  std::thread errors(relay, ends[1][0], OutputStream::err);
  relay(ends[0][0], OutputStream::out);
  errors.join();
  return wait_for(process.get());
}

std::filesystem::path find_on_path(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return {};
  const std::filesystem::path base = std::filesystem::path(win::widen(name));
  std::vector<std::wstring> extensions = {L""};
  if (!base.has_extension()) {
    std::wstring pathext = environment(L"PATHEXT");
    if (pathext.empty()) pathext = L".exe";
    extensions.clear();
    for (std::size_t start = 0; start <= pathext.size();) {
      std::size_t end = pathext.find(L';', start);
      if (end == std::wstring::npos) end = pathext.size();
      if (end > start) extensions.push_back(pathext.substr(start, end - start));
      start = end + 1;
    }
  }
  const std::wstring path = environment(L"PATH");
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    // A PATH entry may stand in quotes.
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
      folder = folder.substr(1, folder.size() - 2);
    if (!folder.empty()) {
      for (const auto& extension : extensions) {
        std::filesystem::path candidate = std::filesystem::path(folder) / base;
        candidate += extension;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
      }
    }
    start = end + 1;
  }
  return {};
}

std::filesystem::path system_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  // On success n excludes the terminator; a larger n would be the size needed, with no path in the
  // buffer.
  if (n == 0 || n > MAX_PATH) return {};
  return std::filesystem::path(std::wstring(buffer, n));
}

}  // namespace platform

namespace platform {

bool start_elevated(const std::filesystem::path& program, const std::string& parameters,
                    const std::filesystem::path& working_dir) noexcept {
  try {
    const std::wstring wide_parameters = win::widen(parameters);
    // ShellExecuteW reports success by a value above 32.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"runas", program.c_str(), wide_parameters.c_str(), working_dir.c_str(), SW_SHOWNORMAL));
    return result > 32;
  } catch (...) {
    return false;
  }
}

}  // namespace platform
