// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The steps of the window's runs over workbooks it is given rather than
// asked for: the dry run and the question before the workbooks it was started
// with are touched, and the runs over several workbooks, whose messages are
// gathered into one summary instead of a string of boxes.

#include <string>
#include <vector>

#include "app/windows/WorkbookListTexts.h"
#include "cleaning/CleaningOptions.h"

namespace quendrel {

namespace scripting {
class FileSystemObject;
}

// What a run would remove from each workbook, nothing changed; each workbook
// once (by its full path), in the order given.
std::vector<WorkbookSurvey> SurveyWorkbooks(const std::vector<std::string>& paths);

// Shows the question on the user-interface thread and waits: true for
// "Delete styles" (the default button, Enter); false for Cancel, Escape or
// the close box. When nothing is to go, the box only tells so, and answers
// false.
bool AskToDeleteStyles(const std::vector<WorkbookSurvey>& surveys);

// Cleans one of several workbooks as the button does after its dialog. Its
// self-closing messages are kept rather than shown (any other box, a question
// for instance, still comes up); answers what it removed, or its error.
WorkbookOutcome CleanOneOfSeveral(const std::string& path, const CleaningOptions& options = {});

// Cleans `path` as the button does. A workbook that another program has
// open, or that is read-only, is refused by the cleaning: the user is then
// asked, with the reason, and it is cleaned all the same only on "Delete
// styles"; Cancel leaves it as it was. `options` are the window's settings.
void CleanWorkbookAskingWhenRefused(scripting::FileSystemObject& fileSystem, const std::string& path,
                                    const CleaningOptions& options = {});

// The text of that question.
std::u16string CleanAnywayText(const std::string& path, const std::string& reason);

// The summary box; it waits for OK.
void ShowSummary(const std::vector<WorkbookOutcome>& outcomes);

// The object name of the question box.
inline constexpr const char* kQuestionBoxName = "DeleteStylesQuestion";

} // namespace quendrel
