// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/windows/WorkbookListTexts.h"

#include <QString>
#include <algorithm>

#include "text/TelexToUnicode.h"
#include "formats/Utf.h"
#include "ui/Catalog.h"

namespace quendrel {

namespace {

std::u16string FromUtf8(const std::string& text) { return formats::Utf16FromUtf8(text); }

std::u16string NoStylesText() { return text::NothingRemoved(); }

// "Có lỗi xảy ra: sổ tính bị hỏng; sổ tính được giữ nguyên": the line
// names the workbook already, the detail stays out.
std::u16string ErrorText(const ErrorFacts& failure) { return text::ErrorOccurred() + u" " + FromUtf8(text::Said(failure)); }

std::u16string Line(const std::string& path, const std::u16string& what) { return FromUtf8(path) + u": " + what; }

std::u16string SurveyLine(const WorkbookSurvey& survey)
{
    switch (survey.finding) {
    case WorkbookSurvey::Finding::CustomStyles:
        if (survey.customStyles == 0)
            return Line(survey.path, NoStylesText());
        return Line(survey.path, text::StylesToGo(survey.customStyles));
    case WorkbookSurvey::Finding::Missing: return Line(survey.path, text::NoSuchFileHere());
    case WorkbookSurvey::Finding::NotWorkbook: return Line(survey.path, text::NotAnExcelWorkbook());
    case WorkbookSurvey::Finding::Unreadable: return Line(survey.path, ErrorText(survey.failure));
    }
    return {};
}

std::u16string OutcomeLine(const WorkbookOutcome& outcome)
{
    if (outcome.error)
        return Line(outcome.path, ErrorText(*outcome.error));
    if (outcome.removedStyles == 0)
        return Line(outcome.path, NoStylesText());
    return Line(outcome.path, text::RemovedInSummary(outcome.removedStyles));
}

} // namespace

bool AnyStylesToRemove(const std::vector<WorkbookSurvey>& surveys)
{
    return std::any_of(surveys.begin(), surveys.end(), [](const WorkbookSurvey& survey) {
        return survey.finding == WorkbookSurvey::Finding::CustomStyles && survey.customStyles > 0;
    });
}

std::u16string QuestionText(const std::vector<WorkbookSurvey>& surveys)
{
    std::u16string text = AnyStylesToRemove(surveys)
                              ? text::AskToDeleteFromThese()
                              : NoStylesText();
    text += u"\n";
    for (const WorkbookSurvey& survey : surveys)
        text += u"\n" + SurveyLine(survey);
    return text;
}

std::u16string SummaryText(const std::vector<WorkbookOutcome>& outcomes)
{
    std::u16string text = text::Finished() + u"\n";
    for (const WorkbookOutcome& outcome : outcomes)
        text += u"\n" + OutcomeLine(outcome);
    return text;
}

} // namespace quendrel
