#include "app/windows/Deletestyles.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <algorithm>

#include "about/frmAboutScreen.h"
#include "app/windows/CleaningQueue.h"
#include "app/windows/GuiThread.h"
#include "app/windows/ProgramIcon.h"
#include "app/windows/WindowSettings.h"
#include "app/windows/WorkbookRuns.h"
#include "cleaning/WorkbookJob.h"
#include "ui/EventHandler.h"
#include "ui/ShowMessage.h"
#include "ui/MakerLine.h"
#include "cleaning/CleanWorkbook.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/ole/AutomationObject.h"
#include "platform/scripting/FileSystemObject.h"

namespace quendrel {

namespace {

// The layout at 96 dots per inch (15 twips a pixel).
constexpr QRect kDeleteStylesGeometry(8, 8, 201, 33);
constexpr QRect kAboutGeometry(72, 48, 73, 25);

QFont ArialFont(qreal points, bool underline)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    font.setUnderline(underline);
    return font;
}

// Decodes the build's UTF-8 maker name into code points.
std::u32string CodePoints(const std::string& utf8)
{
    return QString::fromStdString(utf8).toStdU32String();
}

} // namespace

std::u16string MakerCaption()
{
    std::u16string caption = u"Coded By ";
    for (char32_t code : CodePoints(MakerName())) {
        if (code < 0x80) {
            const char narrow[2] = {static_cast<char>(code), '\0'};
            caption += std::u16string(narrow, narrow + 1);
        } else {
            caption += QString::fromUcs4(&code, 1).toStdU16String();
        }
    }
    return caption;
}

namespace {

// The local files among dropped items, as full paths.
QStringList LocalFiles(const QMimeData* data)
{
    QStringList files;
    if (data == nullptr)
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

// What RunCleanupCommand does after its dialog, for a workbook given
// without one.
// Its box names the workbook, whatever the layer that failed named.
void CleanGivenWorkbook(const std::string& path, const CleaningOptions& options)
{
    try {
        auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
        CleanWorkbookAskingWhenRefused(*fileSystem, path, options);
    } catch (const std::exception& error) {
        ReportError(error, path);
    }
}

std::vector<std::string> FullPaths(const QStringList& paths)
{
    std::vector<std::string> full;
    for (const QString& path : paths)
        full.push_back(QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toStdString());
    return full;
}

QStringList AsQStrings(const std::vector<std::string>& paths)
{
    QStringList list;
    for (const std::string& path : paths)
        list << QString::fromStdString(path);
    return list;
}

// A key that does what clicking `button` does, and nothing while it is
// disabled.
void AddShortcut(QWidget* window, const QKeySequence& keys, QPushButton* button)
{
    auto* shortcut = new QShortcut(keys, window);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
        if (button->isEnabled() && button->isVisible())
            button->click();
    });
}

} // namespace

Deletestyles::Deletestyles()
    : handle_(this)
    , deleteStyles_(new QPushButton(QStringLiteral("Delete styles Office Excel"), this))
    , about_(new QPushButton(QStringLiteral("About"), this))
    , settings_(new WindowSettingsMenu(this))
    , cleaning_(std::make_unique<CleaningQueue>())
{
    setObjectName("Deletestyles");
    // Fixed dialog border, a close box only, no task-bar entry.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);

    deleteStyles_->setObjectName("Delete_styles");
    deleteStyles_->setGeometry(kDeleteStylesGeometry);
    deleteStyles_->setFont(ArialFont(11.25, false));
    deleteStyles_->setAutoDefault(false);
    connect(deleteStyles_, &QPushButton::clicked, this, [this] { RunEventHandler([this] { Delete_styles_Click(); }); });

    about_->setObjectName("About");
    about_->setGeometry(kAboutGeometry);
    about_->setFont(ArialFont(8.25, true));
    about_->setAutoDefault(false);
    connect(about_, &QPushButton::clicked, this, [this] { RunEventHandler([this] { About_Click(); }); });

    setWindowIcon(ProgramIcon());
    AddShortcut(this, QKeySequence(Qt::ALT | Qt::Key_A), about_);
    AddShortcut(this, QKeySequence(Qt::ALT | Qt::Key_D), deleteStyles_);
    AddShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_O), deleteStyles_);
    auto* settings = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_S), this);
    connect(settings, &QShortcut::activated, this, [this] { settings_->popup(about_->mapToGlobal(QPoint(0, about_->height()))); });
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);

    setAcceptDrops(true);
    connect(cleaning_.get(), &CleaningQueue::busyChanged, this, &Deletestyles::ShowBusy);
}

Deletestyles::~Deletestyles() = default;

bool Deletestyles::IsCleaning() const { return cleaning_->IsBusy(); }

void Deletestyles::ShowBusy(bool busy)
{
    deleteStyles_->setEnabled(!busy);
    if (busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
    // About keeps its own arrow: it still answers.
    about_->setCursor(Qt::ArrowCursor);
    if (!busy && quitWhenIdle_)
        QApplication::quit();
}

void Deletestyles::OpenWorkbooks(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    cleaning_->Post([this, given = FullPaths(paths)] {
        RunEventHandler([&] {
            const std::vector<WorkbookSurvey> surveys = SurveyWorkbooks(given);
            if (!AskToDeleteStyles(surveys))
                return;
            // Only what the user was shown to lose is cleaned.
            QStringList agreed;
            for (const WorkbookSurvey& survey : surveys)
                if (survey.finding == WorkbookSurvey::Finding::CustomStyles && survey.customStyles > 0)
                    agreed << QString::fromStdString(survey.path);
            RunOnGuiThread([&] { CleanWorkbooks(agreed); });
        });
    });
}

void Deletestyles::CleanWorkbooks(const QStringList& paths)
{
    const std::vector<std::string> full = FullPaths(paths);
    const CleaningOptions options = WindowSettings::Load().Options();
    const auto workbooks = std::count_if(full.begin(), full.end(), [](const std::string& path) { return IsWorkbookName(path); });
    if (workbooks > 1) {
        CleanSeveral(full, options);
        return;
    }
    for (const std::string& path : full)
        cleaning_->Post([path, options] { RunEventHandler([&] { CleanGivenWorkbook(path, options); }); });
}

void Deletestyles::CleanSeveral(const std::vector<std::string>& paths, const CleaningOptions& options)
{
    // One run a workbook, so that closing the window drops those not begun;
    // the summary is the last, and goes with them.
    auto outcomes = std::make_shared<std::vector<WorkbookOutcome>>();
    for (const std::string& path : paths) {
        // What is not named as a workbook is passed over without a word, as the button does.
        if (IsWorkbookName(path))
            cleaning_->Post([outcomes, path, options] { outcomes->push_back(CleanOneOfSeveral(path, options)); });
    }
    cleaning_->Post([outcomes] { RunEventHandler([&] { ShowSummary(*outcomes); }); });
}

void Deletestyles::dragEnterEvent(QDragEnterEvent* event)
{
    if (!LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void Deletestyles::dropEvent(QDropEvent* event)
{
    const QStringList files = LocalFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    CleanWorkbooks(files);
}

void Deletestyles::contextMenuEvent(QContextMenuEvent* event)
{
    settings_->popup(event->globalPos());
    event->accept();
}

void Deletestyles::Form_Load()
{
    const int32_t hwnd = hWnd();
    SetUniText(hwnd, MakerCaption());
    show();
}

void Deletestyles::SetUniText(int32_t hwnd, const std::u16string& sUniText)
{
    const std::u16string copy = sUniText;
    user::DefWindowProcW(hwnd, user::WM_SETTEXT, 0, reinterpret_cast<intptr_t>(copy.c_str()));
}

void Deletestyles::Delete_styles_Click()
{
    // RunCleanupCommand with the dialog's MultiSelect: one workbook is cleaned
    // as there, several as a run over several.
    cleaning_->Post([this, options = WindowSettings::Load().Options()] {
        RunEventHandler([&] {
            auto dialogInstance = ole::CreateObject<excel::Application>(excel::kExcelApplicationProgId);
            const excel::OpenFilenamesAnswer answer =
                dialogInstance->GetApplication().GetOpenFilenameMultiSelect(kWorkbookFilterText);
            const auto* chosen = std::get_if<std::vector<std::string>>(&answer);
            if (chosen == nullptr)
                return;
            if (chosen->size() == 1) {
                CleanGivenWorkbook(chosen->front(), options);
                return;
            }
            RunOnGuiThread([&] { CleanWorkbooks(AsQStrings(*chosen)); });
        });
    });
}

void Deletestyles::About_Click()
{
    if (!aboutScreen_)
        aboutScreen_ = std::make_unique<frmAboutScreen>(this);
    aboutScreen_->Show();
    hide();
}

void Deletestyles::QuitWhenAsked()
{
    cleaning_->DropPending();
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* widget : windows)
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible())
            dialog->reject();
    close();
}

void Deletestyles::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the program; it is never refused. A run
    // under way is finished first (a workbook is never left half-cleaned);
    // the ones still waiting are dropped.
    event->accept();
    if (IsCleaning()) {
        cleaning_->DropPending();
        quitWhenIdle_ = true;
        return;
    }
    QApplication::quit();
}

} // namespace quendrel
