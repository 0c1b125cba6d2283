#include "support/message_boxes.h"

#include <windows.h>
#include <tlhelp32.h>

#include <map>

#include "platform/wide_win.h"

namespace testing_support {

namespace {

// Whether process `pid` is `root` or was started by it, directly or through
// processes started by it (the launcher wrapper's box, the agent's recovery
// window): the window suites that run beside a test open windows of the same
// title in processes of their own, which are none of this test's.
bool descends_from(DWORD pid, DWORD root) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  std::map<DWORD, DWORD> parent;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    parent[entry.th32ProcessID] = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  for (int depth = 0; depth < 16 && pid != 0; ++depth) {
    if (pid == root) return true;
    const auto up = parent.find(pid);
    if (up == parent.end() || up->second == pid) return false;
    pid = up->second;
  }
  return false;
}

// The first top-level window with this title that a process of this test
// owns.
HWND own_window(const std::wstring& title) {
  struct Search {
    const std::wstring* title;
    DWORD root;
    HWND found = nullptr;
  } search{&title, GetCurrentProcessId()};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        wchar_t text[512] = {};
        GetWindowTextW(window, text, 512);
        if (*s->title != text) return TRUE;
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (!descends_from(pid, s->root)) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The text of a message box: its first label with any text.
std::string label_text(HWND box) {
  wchar_t buffer[1024] = {};
  HWND label = FindWindowExW(box, nullptr, L"Static", nullptr);
  while (label && GetWindowTextW(label, buffer, 1024) == 0) label = FindWindowExW(box, label, L"Static", nullptr);
  return platform::win::narrow(buffer);
}

}  // namespace

MessageBoxUser::MessageBoxUser(std::string caption, Answer answer) : caption_(std::move(caption)), answer_(answer) {
  thread_ = std::thread([this] {
    const std::wstring caption = platform::win::widen(caption_);
    // A box is answered again for as long as it is there (an answer that
    // comes while it is still being made can be lost), and counted once.
    HWND answered = nullptr;
    while (!stop_) {
      HWND box = own_window(caption);
      // Under Wine a window with the box's caption and no text yet comes
      // first: the box is the one with the text.
      const std::string text = !box ? "" : answer_ == Answer::close ? caption_ : label_text(box);
      if (!text.empty()) {
        if (box != answered) {
          std::lock_guard<std::mutex> lock(mutex_);
          texts_.push_back(text);
        }
        answered = box;
        if (answer_ == Answer::close) {
          PostMessageW(box, WM_CLOSE, 0, 0);
          Sleep(500);  // the window needs a moment to go
        } else {
          PostMessageW(box, WM_COMMAND, IDOK, 0);
          Sleep(100);
        }
      }
      Sleep(25);
    }
  });
}

MessageBoxUser::~MessageBoxUser() {
  stop_ = true;
  thread_.join();
}

std::vector<std::string> MessageBoxUser::texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}

}  // namespace testing_support
