#pragma once
// Plays the user for message boxes that the code under test shows (Windows:
// the launcher wrapper's error box): while the object lives, every box with
// the given caption is answered with OK and its text recorded; or, with
// Answer::close, every window with that title is closed as from its title
// bar (the Qt windows that a program under test opens) and its title
// recorded. Only the windows of this test's process and of the processes it
// started (and they started) are answered: tests that run beside it open
// windows with the same titles. A box is answered until it has gone, and recorded once. Nothing
// happens on other systems. Twins: message_boxes_posix.cpp and
// message_boxes_win.cpp.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class MessageBoxUser {
 public:
  enum class Answer { ok, close };
  explicit MessageBoxUser(std::string caption, Answer answer = Answer::ok);
  ~MessageBoxUser();
  MessageBoxUser(const MessageBoxUser&) = delete;
  MessageBoxUser& operator=(const MessageBoxUser&) = delete;

  // The texts of the boxes answered so far (UTF-8).
  std::vector<std::string> texts() const;

 private:
  std::string caption_;
  Answer answer_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::thread thread_;
};

}  // namespace testing_support
