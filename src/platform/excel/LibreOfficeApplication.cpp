#include <filesystem>

#include "platform/excel/ExcelApplication.h"
#include "platform/excel/LibreOfficeEngine.h"
#include "platform/kernel/Errors.h"

namespace quendrel::excel {

OpenFilenameDialog CurrentOpenFilenameDialog();

namespace {

namespace fs = std::filesystem;

// An open workbook is the file it was opened from or last saved as; the
// engine only ever converts files, so nothing is held in memory.
class LibreOfficeWorkbook final : public Workbook {
public:
    LibreOfficeWorkbook(LibreOfficeEngine& engine, const Application& application, fs::path file)
        : engine_(engine)
        , application_(application)
        , file_(std::move(file))
    {
    }

    void SaveAs(const std::string& fileName, int32_t fileFormat) override
    {
        if (closed_)
            throw PlatformError("Cannot save \"" + file_.string() + "\": the workbook is closed");
        const std::optional<TargetKind> kind = TargetKindForFormat(fileFormat);
        if (!kind) {
            if (fileFormat == xlExcel12)
                throw PlatformError("Cannot save \"" + fileName
                                    + "\": LibreOffice cannot write .xlsb workbooks");
            throw PlatformError("Cannot save \"" + fileName + "\": file format " + std::to_string(fileFormat)
                                + " is not supported");
        }
        const fs::path target = fs::absolute(fs::path(fileName));
        // With alerts on, the user would be asked before a file is replaced;
        // there is no one to ask, so the answer is no.
        std::error_code error;
        if (application_.DisplayAlerts() && fs::exists(target, error))
            throw PlatformError("Cannot save \"" + target.string()
                                + "\": a file of that name exists and alerts are on, so it is not replaced");
        engine_.Convert(file_, target, *kind);
        file_ = target;
    }

    // Nothing is changed in memory, so there is nothing to save.
    void Close(bool) override { closed_ = true; }

private:
    LibreOfficeEngine& engine_;
    const Application& application_;
    fs::path file_;
    bool closed_ = false;
};

class LibreOfficeWorkbooks final : public Workbooks {
public:
    LibreOfficeWorkbooks(LibreOfficeEngine& engine, const Application& application)
        : engine_(engine)
        , application_(application)
    {
    }

    std::unique_ptr<Workbook> Open(const std::string& fileName) override
    {
        const fs::path file = fs::absolute(fs::path(fileName));
        std::error_code error;
        if (!fs::is_regular_file(file, error))
            throw PlatformError("Cannot open the workbook \"" + fileName + "\": "
                                + (error ? error.message() : std::string("no such file")));
        return std::make_unique<LibreOfficeWorkbook>(engine_, application_, file);
    }

private:
    LibreOfficeEngine& engine_;
    const Application& application_;
};

class LibreOfficeApplication final : public Application {
public:
    explicit LibreOfficeApplication(EngineSettings settings)
        : engine_(std::move(settings))
        , workbooks_(engine_, *this)
    {
    }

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

    bool CanSaveFormat(int32_t fileFormat) const override { return TargetKindForFormat(fileFormat).has_value(); }

private:
    LibreOfficeEngine engine_;
    LibreOfficeWorkbooks workbooks_;
    bool screenUpdating_ = true;
    bool displayAlerts_ = true;
    bool askToUpdateLinks_ = true;
};

} // namespace

std::unique_ptr<Application> CreateLibreOfficeApplication(EngineSettings settings)
{
    return std::make_unique<LibreOfficeApplication>(std::move(settings));
}

void RegisterExcelApplication(EngineSettings settings)
{
    ole::ObjectRegistry::Instance().Register(kExcelApplicationProgId, [settings]() -> std::unique_ptr<ole::AutomationObject> {
        return CreateLibreOfficeApplication(settings);
    });
}

} // namespace quendrel::excel
