#include "support/message_boxes.h"

#include <windows.h>

#include "platform/wide_win.h"

namespace testing_support {

MessageBoxUser::MessageBoxUser(std::string caption, Answer answer) : caption_(std::move(caption)), answer_(answer) {
  thread_ = std::thread([this] {
    const std::wstring caption = platform::win::widen(caption_);
    HWND closing = nullptr;  // a window that is slow to go is counted once
    while (!stop_) {
      if (HWND box = FindWindowW(nullptr, caption.c_str()); box && answer_ == Answer::close) {
        if (box != closing) {
          std::lock_guard<std::mutex> lock(mutex_);
          texts_.push_back(caption_);
        }
        closing = box;
        PostMessageW(box, WM_CLOSE, 0, 0);
        Sleep(500);  // the window needs a moment to go
      } else if (box) {
        wchar_t buffer[1024] = {};
        HWND label = FindWindowExW(box, nullptr, L"Static", nullptr);
        while (label && GetWindowTextW(label, buffer, 1024) == 0) label = FindWindowExW(box, label, L"Static", nullptr);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          texts_.push_back(platform::win::narrow(buffer));
        }
        SendMessageW(box, WM_COMMAND, IDOK, 0);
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
