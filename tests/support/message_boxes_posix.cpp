#include "support/message_boxes.h"

namespace testing_support {

MessageBoxUser::MessageBoxUser(std::string caption, Answer answer) : caption_(std::move(caption)), answer_(answer) {}

MessageBoxUser::MessageBoxUser(std::string caption, Answer answer, const ChildProcess& watched)
    : caption_(std::move(caption)), answer_(answer), watched_(&watched) {}

MessageBoxUser::~MessageBoxUser() = default;

std::vector<std::string> MessageBoxUser::texts() const { return {}; }

}  // namespace testing_support
