#include "support/message_boxes.h"

#include <windows.h>

#include "platform/wide_win.h"

namespace testing_support {

namespace {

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
      HWND box = FindWindowW(nullptr, caption.c_str());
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
