#pragma once

#include <exception>
#include <string>

namespace quendrel {

// A self-closing information box (2 seconds) with the maker line as title.
void ShowMessage(const std::u16string& message);
// The same for a line in UTF-8 (what the file layer has to say, with a path).
void ShowMessage(const std::string& utf8Message);

// Tells the user of a failure that reached the top of an event handler: a
// short Vietnamese sentence, then the technical detail. Waits for OK.
void ReportError(const std::exception& error);

// The text ReportError shows for an error with this detail.
std::u16string ErrorMessageText(const std::string& detail);

} // namespace quendrel
