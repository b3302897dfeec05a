// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The boxes that name several workbooks: the question asked before the
// workbooks the window was started with are cleaned, and the summary after a
// run over several. The Vietnamese pieces are held in Telex and converted as
// the texts are built; paths, counts, "styles" and "Excel" stay outside the
// converter, which would otherwise read letters of them as marks.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "errors/Errors.h"

namespace quendrel {

// What a dry run found for one workbook the window was started with.
struct WorkbookSurvey {
    enum class Finding {
        CustomStyles, // `customStyles` would go (possibly none)
        Missing,      // no such file
        NotWorkbook,  // a folder, or not named as a workbook
        Unreadable,   // the dry run failed: `failure`
    };
    std::string path;
    Finding finding = Finding::CustomStyles;
    std::size_t customStyles = 0;
    ErrorFacts failure;
};

// What the run over one of several workbooks did.
struct WorkbookOutcome {
    std::string path;
    std::size_t removedStyles = 0;
    std::optional<ErrorFacts> error;
};

// Whether any of the workbooks has custom styles to lose.
bool AnyStylesToRemove(const std::vector<WorkbookSurvey>& surveys);

// "Xóa styles Rác trong các tệp sau?" and one line a workbook; when none has
// anything to remove, "Không Có styles Rác Nào" heads the same lines instead.
std::u16string QuestionText(const std::vector<WorkbookSurvey>& surveys);

// "Đã Thực Hiện Xong" and one line a workbook: its count or its error.
std::u16string SummaryText(const std::vector<WorkbookOutcome>& outcomes);

} // namespace quendrel
