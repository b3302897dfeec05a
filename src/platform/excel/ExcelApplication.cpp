#include "platform/excel/ExcelApplication.h"

#include <mutex>
#include <vector>
#include <algorithm>
#include <cmath>

#include "platform/kernel/Clock.h"
#include "errors/Errors.h"
#include "platform/kernel/Timing.h"

namespace quendrel::excel {

namespace {

std::mutex dialogMutex;
OpenFilenameDialog& DialogSlot()
{
    static OpenFilenameDialog dialog;
    return dialog;
}
OpenFilenamesDialog& MultiSelectDialogSlot()
{
    static OpenFilenamesDialog dialog;
    return dialog;
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitAt(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

} // namespace

std::string AnswerText(const OpenFilenameAnswer& answer)
{
    if (const auto* path = std::get_if<std::string>(&answer))
        return *path;
    return std::get<bool>(answer) ? "True" : "False";
}

void SetOpenFilenameDialog(OpenFilenameDialog dialog)
{
    std::lock_guard lock(dialogMutex);
    DialogSlot() = std::move(dialog);
}

OpenFilenameDialog CurrentOpenFilenameDialog()
{
    std::lock_guard lock(dialogMutex);
    return DialogSlot();
}

void SetOpenFilenamesDialog(OpenFilenamesDialog dialog)
{
    std::lock_guard lock(dialogMutex);
    MultiSelectDialogSlot() = std::move(dialog);
}

OpenFilenamesAnswer Application::GetOpenFilenameMultiSelect(const std::string& fileFilter)
{
    OpenFilenamesDialog dialog;
    {
        std::lock_guard lock(dialogMutex);
        dialog = MultiSelectDialogSlot();
    }
    if (!dialog)
        return false;
    std::optional<std::vector<std::string>> chosen = dialog(NameFilterFromFilterText(fileFilter));
    if (!chosen)
        return false;
    std::erase_if(*chosen, [](const std::string& path) { return path.empty(); });
    if (chosen->empty())
        return false;
    return std::move(*chosen);
}

std::string NameFilterFromFilterText(const std::string& filterText)
{
    // Description and pattern list alternate; a pattern list holds patterns
    // separated by semicolons, with or without blanks.
    const std::vector<std::string> fields = SplitAt(filterText, ',');
    std::string filters;
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
        std::string patterns;
        for (const std::string& pattern : SplitAt(fields[i + 1], ';')) {
            const std::string trimmed = Trimmed(pattern);
            if (trimmed.empty())
                continue;
            if (!patterns.empty())
                patterns += ' ';
            patterns += trimmed;
        }
        if (!filters.empty())
            filters += ";;";
        filters += Trimmed(fields[i]) + " (" + patterns + ")";
    }
    return filters;
}

bool WaitUntil(double untilAutomationDate)
{
    constexpr double kSecondsPerDay = 86400.0;
    // Re-read the clock after every slice so that a changed wall clock is
    // followed rather than slept through.
    for (;;) {
        const double remaining = (untilAutomationDate - kernel::Now()) * kSecondsPerDay;
        if (remaining <= 0.0)
            return true;
        // Whole milliseconds, rounded up: a last slice never ends just short.
        kernel::Sleep(static_cast<uint32_t>(std::ceil(std::min(remaining, 0.25) * 1000.0)));
    }
}

namespace {

class NoWorkbooks final : public Workbooks {
public:
    std::unique_ptr<Workbook> Open(const std::string& fileName) override
    {
        throw PlatformError("Cannot open \"" + fileName + "\" in a spreadsheet program: workbooks are cleaned where "
                            "they are, never converted");
    }
};

class RealApplication final : public Application {
public:
    OpenFilenameAnswer GetOpenFilename(const std::string& fileFilter) override
    {
        const OpenFilenameDialog dialog = CurrentOpenFilenameDialog();
        if (!dialog)
            return false;
        std::optional<std::string> chosen = dialog(NameFilterFromFilterText(fileFilter));
        if (!chosen || chosen->empty())
            return false;
        return *chosen;
    }

    void SetScreenUpdating(bool value) override { screenUpdating_ = value; }
    bool ScreenUpdating() const override { return screenUpdating_; }
    void SetDisplayAlerts(bool value) override { displayAlerts_ = value; }
    bool DisplayAlerts() const override { return displayAlerts_; }
    void SetAskToUpdateLinks(bool value) override { askToUpdateLinks_ = value; }
    bool AskToUpdateLinks() const override { return askToUpdateLinks_; }

    Workbooks& GetWorkbooks() override { return workbooks_; }
    bool CanSaveFormat(int32_t) const override { return false; }

private:
    NoWorkbooks workbooks_;
    bool screenUpdating_ = true;
    bool displayAlerts_ = true;
    bool askToUpdateLinks_ = true;
};

} // namespace

std::unique_ptr<Application> CreateExcelApplication() { return std::make_unique<RealApplication>(); }

void RegisterExcelApplication()
{
    ole::ObjectRegistry::Instance().Register(kExcelApplicationProgId, []() -> std::unique_ptr<ole::AutomationObject> {
        return CreateExcelApplication();
    });
}

} // namespace quendrel::excel
