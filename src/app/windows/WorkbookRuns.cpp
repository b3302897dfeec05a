// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/windows/WorkbookRuns.h"

#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <filesystem>

#include "ui/ConsolePopUp.h"
#include "cleaning/WorkbookJob.h"
#include "app/windows/GuiThread.h"
#include "cleaning/CleanWorkbook.h"
#include "cleaning/CleaningReport.h"
#include "fs/WorkbookClaim.h"
#include "platform/ole/AutomationObject.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/scripting/WshShell.h"
#include "text/TelexToUnicode.h"
#include "formats/Utf.h"
#include "ui/Catalog.h"
#include "ui/MakerLine.h"

namespace quendrel {

namespace {

namespace fs = std::filesystem;

constexpr int32_t kWarningIcon = 48;
constexpr int32_t kIconMask = 0xF0;

WorkbookSurvey Survey(const std::string& path)
{
    WorkbookSurvey survey;
    survey.path = path;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) {
        if (error && error != std::errc::no_such_file_or_directory) {
            survey.finding = WorkbookSurvey::Finding::Unreadable;
            survey.failure = ErrorFacts{error == std::errc::permission_denied ? ErrorKind::ReadPermissionDenied
                                                                               : ErrorKind::ReadFailed,
                                        path, error.message(), {}, {}};
        } else {
            survey.finding = WorkbookSurvey::Finding::Missing;
        }
    } else if (fs::is_directory(status) || !IsWorkbookName(path)) {
        survey.finding = WorkbookSurvey::Finding::NotWorkbook;
    } else {
        try {
            survey.customStyles = CountCustomStyles(path);
        } catch (const std::exception& failure) {
            survey.finding = WorkbookSurvey::Finding::Unreadable;
            survey.failure = FactsOf(failure, path);
        }
    }
    return survey;
}

// The messages of the run on this thread, while one of several is cleaned.
thread_local std::vector<std::u16string>* keptMessages = nullptr;

// The pop-up during one of several runs: keeps the run's self-closing
// information messages and hands every other box to the pop-up it replaced.
class KeepingPopUp final : public scripting::WshShell {
public:
    explicit KeepingPopUp(const ole::ObjectFactory& replaced) : replaced_(replaced) {}

    int32_t PopUp(const std::u16string& text, int32_t seconds, const std::u16string& title, int32_t type) override
    {
        if (keptMessages != nullptr && seconds > 0 && (type & kIconMask) == kInformation) {
            keptMessages->push_back(text);
            return kOk;
        }
        if (!replaced_)
            throw PlatformError(std::string("The object \"") + scripting::kWshShellProgId + "\" is not registered");
        std::unique_ptr<ole::AutomationObject> object = replaced_();
        auto* shell = dynamic_cast<scripting::WshShell*>(object.get());
        if (shell == nullptr)
            throw PlatformError(std::string("The object \"") + scripting::kWshShellProgId
                                + "\" does not offer the expected interface");
        return shell->PopUp(text, seconds, title, type);
    }

private:
    ole::ObjectFactory replaced_;
};

class KeepMessages {
public:
    explicit KeepMessages(std::vector<std::u16string>& messages)
        : previous_(keptMessages)
        , replaced_(ole::ObjectRegistry::Instance().Find(scripting::kWshShellProgId))
        , keeping_(scripting::kWshShellProgId, [replaced = replaced_] { return std::make_unique<KeepingPopUp>(replaced); })
    {
        keptMessages = &messages;
    }
    ~KeepMessages() { keptMessages = previous_; }
    KeepMessages(const KeepMessages&) = delete;
    KeepMessages& operator=(const KeepMessages&) = delete;

private:
    std::vector<std::u16string>* previous_;
    ole::ObjectFactory replaced_;
    ole::ScopedObjectFactory keeping_;
};

void PopUp(const std::u16string& text, int32_t type)
{
    auto shell = ole::CreateObject<scripting::WshShell>(scripting::kWshShellProgId);
    shell->PopUp(text, 0, TelexToUnicode(MakerLineTelex()), type);
}

bool AskOnGuiThread(const std::u16string& text)
{
    QMessageBox box;
    box.setObjectName(kQuestionBoxName);
    box.setWindowTitle(QString::fromStdU16String(TelexToUnicode(MakerLineTelex())));
    box.setIcon(QMessageBox::Question);
    box.setText(QString::fromStdU16String(text));
    QPushButton* deleteStyles = box.addButton(QStringLiteral("Delete styles"), QMessageBox::AcceptRole);
    deleteStyles->setObjectName("DeleteStyles");
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(deleteStyles);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == deleteStyles;
}

} // namespace

std::vector<WorkbookSurvey> SurveyWorkbooks(const std::vector<std::string>& paths)
{
    std::vector<WorkbookSurvey> surveys;
    for (const std::string& path : paths) {
        const bool seen = std::any_of(surveys.begin(), surveys.end(),
                                      [&](const WorkbookSurvey& survey) { return survey.path == path; });
        if (!seen)
            surveys.push_back(Survey(path));
    }
    return surveys;
}

bool AskToDeleteStyles(const std::vector<WorkbookSurvey>& surveys)
{
    const std::u16string text = QuestionText(surveys);
    if (!AnyStylesToRemove(surveys)) {
        PopUp(text, scripting::WshShell::kInformation);
        return false;
    }
    bool answer = false;
    RunOnGuiThread([&] { answer = AskOnGuiThread(text); });
    return answer;
}

std::u16string CleanAnywayText(const std::string& path, const std::string& reason)
{
    return formats::Utf16FromUtf8(path) + u"\n" + formats::Utf16FromUtf8(reason) + u"\n\n" + text::CleanAllTheSame();
}

void CleanWorkbookAskingWhenRefused(scripting::FileSystemObject& fileSystem, const std::string& path,
                                    const CleaningOptions& options)
{
    try {
        CleanWorkbook(fileSystem, path, options);
    } catch (const ::quendrel::fs::WorkbookRefusedError& refused) {
        bool anyway = false;
        RunOnGuiThread([&] { anyway = AskOnGuiThread(CleanAnywayText(refused.Path(), text::RefusalReason(refused.Refusal()))); });
        if (!anyway)
            return;
        CleaningOptions force = options;
        force.force = true;
        CleanWorkbook(fileSystem, path, force);
    }
}

WorkbookOutcome CleanOneOfSeveral(const std::string& path, const CleaningOptions& options)
{
    WorkbookOutcome outcome;
    outcome.path = path;
    std::vector<std::u16string> messages;
    CleaningReport report;
    try {
        KeepMessages keep(messages);
        const ReportingTo reporting(report);
        auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
        CleanWorkbookAskingWhenRefused(*fileSystem, path, options);
        outcome.removedStyles = report.removedCount;
    } catch (const std::exception& failure) {
        outcome.error = FactsOf(failure, path);
    }
    return outcome;
}

void ShowSummary(const std::vector<WorkbookOutcome>& outcomes)
{
    const bool anyFailed = std::any_of(outcomes.begin(), outcomes.end(),
                                       [](const WorkbookOutcome& outcome) { return outcome.error.has_value(); });
    PopUp(SummaryText(outcomes), anyFailed ? kWarningIcon : scripting::WshShell::kInformation);
}

} // namespace quendrel
