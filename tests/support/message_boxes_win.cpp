#include "support/message_boxes.h"

#include <windows.h>

#include "platform/wide_win.h"
#include "support/child_process.h"

namespace testing_support {

namespace {

// The text of a message box: its first label with any text.
std::string label_text(HWND box) {
  wchar_t buffer[1024] = {};
  HWND label = FindWindowExW(box, nullptr, L"Static", nullptr);
  while (label && GetWindowTextW(label, buffer, 1024) == 0) label = FindWindowExW(box, label, L"Static", nullptr);
  return platform::win::narrow(buffer);
}

// Whether the window belongs to this process (job == nullptr) or to a
// process of the job.
bool shown_by(HWND window, HANDLE job) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (!job) return pid == GetCurrentProcessId();
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  BOOL in_job = FALSE;
  const BOOL ok = IsProcessInJob(process, job, &in_job);
  CloseHandle(process);
  return ok && in_job;
}

}  // namespace

MessageBoxUser::MessageBoxUser(std::string caption, Answer answer) : caption_(std::move(caption)), answer_(answer) {
  thread_ = std::thread([this] { play(); });
}

MessageBoxUser::MessageBoxUser(std::string caption, Answer answer, const ChildProcess& watched)
    : caption_(std::move(caption)), answer_(answer), watched_(&watched) {
  thread_ = std::thread([this] { play(); });
}

void MessageBoxUser::play() {
  const std::wstring caption = platform::win::widen(caption_);
  const HANDLE job = watched_ ? reinterpret_cast<HANDLE>(watched_->job_) : nullptr;
  // A box is answered again for as long as it is there (an answer that
  // comes while it is still being made can be lost), and counted once.
  HWND answered = nullptr;
  while (!stop_) {
    // Of the windows with the caption, the first of the watched process;
    // under Wine a window with the box's caption and no text yet comes
    // first: the box is the one with the text.
    HWND box = nullptr;
    std::string text;
    for (HWND w = FindWindowExW(nullptr, nullptr, nullptr, caption.c_str()); w && text.empty();
         w = FindWindowExW(nullptr, w, nullptr, caption.c_str())) {
      if (!shown_by(w, job)) continue;
      box = w;
      text = answer_ == Answer::close ? caption_ : label_text(w);
    }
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
