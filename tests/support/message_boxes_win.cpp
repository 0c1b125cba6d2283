#include "support/message_boxes.h"

#include <windows.h>

#include "platform/wide_win.h"

namespace testing_support {

MessageBoxUser::MessageBoxUser(std::string caption, Answer answer) : caption_(std::move(caption)), answer_(answer) {
  thread_ = std::thread([this] {
    const std::wstring caption = platform::win::widen(caption_);
    // A box is answered again for as long as it is there (an answer that
    // comes while it is still being made can be lost), and counted once.
    HWND answered = nullptr;
    while (!stop_) {
      if (HWND box = FindWindowW(nullptr, caption.c_str())) {
        std::string text = caption_;
        if (answer_ == Answer::ok) {
          wchar_t buffer[1024] = {};
          HWND label = FindWindowExW(box, nullptr, L"Static", nullptr);
          while (label && GetWindowTextW(label, buffer, 1024) == 0) label = FindWindowExW(box, label, L"Static", nullptr);
          text = platform::win::narrow(buffer);
          // Under Wine a window with the box's caption and no text yet comes
          // first: the box is the one with the text.
          if (text.empty()) {
            Sleep(25);
            continue;
          }
        }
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
