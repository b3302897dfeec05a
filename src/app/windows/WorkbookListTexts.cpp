// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/windows/WorkbookListTexts.h"

#include <QString>
#include <algorithm>

#include "text/TelexToUnicode.h"
#include "text/Utf.h"
#include "ui/Catalog.h"

namespace quendrel {

namespace {

std::u16string FromUtf8(const std::string& text) { return Utf16FromUtf8(text); }

std::u16string Count(std::size_t count) { return FromUtf8(std::to_string(count)); }

// "Không Có styles Rác Nào", as the package handling says it.
std::u16string NoStylesText()
{
    return TelexToUnicode("Khoong Cos") + u" styles " + TelexToUnicode("Rasc Nafo");
}

std::u16string ErrorText(const std::string& detail) { return text::ErrorOccurred() + u" " + FromUtf8(detail); }

std::u16string Line(const std::string& path, const std::u16string& what) { return FromUtf8(path) + u": " + what; }

std::u16string SurveyLine(const WorkbookSurvey& survey)
{
    switch (survey.finding) {
    case WorkbookSurvey::Finding::CustomStyles:
        if (survey.customStyles == 0)
            return Line(survey.path, NoStylesText());
        return Line(survey.path, Count(survey.customStyles) + u" styles " + TelexToUnicode("Rasc"));
    case WorkbookSurvey::Finding::Missing: return Line(survey.path, TelexToUnicode("Khoong Cos Teejp Nafy"));
    case WorkbookSurvey::Finding::NotWorkbook:
        return Line(survey.path, TelexToUnicode("Khoong Phari Soor Tisnh") + u" Excel");
    case WorkbookSurvey::Finding::Unreadable: return Line(survey.path, ErrorText(survey.error));
    }
    return {};
}

std::u16string OutcomeLine(const WorkbookOutcome& outcome)
{
    if (outcome.error)
        return Line(outcome.path, ErrorText(*outcome.error));
    if (outcome.removedStyles == 0)
        return Line(outcome.path, NoStylesText());
    return Line(outcome.path, TelexToUnicode("DDax Xosa") + u" " + Count(outcome.removedStyles) + u" styles "
                                  + TelexToUnicode("Rasc"));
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
                              ? TelexToUnicode("Xosa") + u" styles " + TelexToUnicode("Rasc trong casc teejp sau?")
                              : NoStylesText();
    text += u"\n";
    for (const WorkbookSurvey& survey : surveys)
        text += u"\n" + SurveyLine(survey);
    return text;
}

std::u16string SummaryText(const std::vector<WorkbookOutcome>& outcomes)
{
    std::u16string text = TelexToUnicode("DDax Thuwjc Hieejn Xong") + u"\n";
    for (const WorkbookOutcome& outcome : outcomes)
        text += u"\n" + OutcomeLine(outcome);
    return text;
}

} // namespace quendrel
