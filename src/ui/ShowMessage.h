#pragma once

#include <exception>
#include <string>

#include "errors/Errors.h"

namespace quendrel {

// A self-closing information box (2 seconds) with the maker line as title.
void ShowMessage(const std::u16string& message);
// The same for a line in UTF-8 (what the file layer has to say, with a path).
void ShowMessage(const std::string& utf8Message);

// What a message is, where a listener needs to know more than its text: the
// command line puts the names removed below the line that counts them.
enum class MessageRole { Plain, StylesCounted };

// While alive, the messages shown on this thread have `role`.
class MessageRoleScope {
public:
    explicit MessageRoleScope(MessageRole role) noexcept;
    ~MessageRoleScope();
    MessageRoleScope(const MessageRoleScope&) = delete;
    MessageRoleScope& operator=(const MessageRoleScope&) = delete;

private:
    MessageRole previous_;
};

// The role of the message being shown on this thread now.
MessageRole ShownMessageRole() noexcept;

// Tells the user of a failure that reached the top of an event handler: "Có
// lỗi xảy ra:", then the workbook and what happened to it, in the run's
// language. Waits for OK.
void ReportError(const std::exception& error);
// The same for an error of the workbook at `path`, named so where the error
// names no file.
void ReportError(const std::exception& error, const std::string& path);

// The text ReportError shows for an error with these facts.
std::u16string ErrorMessageText(const ErrorFacts& facts);

} // namespace quendrel
