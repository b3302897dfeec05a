#pragma once

#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/user/Window.h"

class QPushButton;
class QMenu;

namespace quendrel {

class frmAboutScreen;
class CleaningQueue;
class WindowSettingsMenu;
struct CleaningOptions;

// The main window: the program's start-up object with its two buttons.
// Workbooks it is started with are shown with what each would lose, and
// cleaned only when the user says so; workbooks dropped on it are cleaned at
// once, one after the other, as if each had been picked with the button.
// A run over several workbooks ends with one summary instead of each one's
// messages. Runs happen off the user-interface thread: meanwhile the window
// repaints, shows the wait cursor, and takes no second run from the button
// (About stays usable).
class Deletestyles : public QWidget {
    Q_OBJECT
public:
    Deletestyles();
    ~Deletestyles() override;

    // Sets the caption and shows the window.
    void Form_Load();

    void SetUniText(int32_t hwnd, const std::u16string& sUniText);

    // Queues a cleaning run with the file dialog, which takes several
    // workbooks.
    void Delete_styles_Click();
    void About_Click();

    // For the workbooks the program was started with: queues the dry run and
    // the question, and the cleaning if the user agrees. Nothing is changed
    // otherwise.
    void OpenWorkbooks(const QStringList& paths);

    // Queues a run for each workbook, as if picked with the button; over
    // several workbooks, with a summary at the end.
    void CleanWorkbooks(const QStringList& paths);

    // Ends the program as closing the window does, when it is asked to from
    // outside (a signal): an open box or dialog is answered as cancelled
    // first, so that nothing waits for the user and nothing more is cleaned.
    void QuitWhenAsked();

    // Whether a run is under way or waiting.
    bool IsCleaning() const;

    int32_t hWnd() const { return handle_.value(); }
    QPushButton* deleteStylesButton() const { return deleteStyles_; }
    QPushButton* aboutButton() const { return about_; }
    frmAboutScreen* aboutScreen() const { return aboutScreen_.get(); }
    // The settings, opened with the right mouse button, the menu key or
    // Alt+S; each run takes them as they are when it starts.
    WindowSettingsMenu* settingsMenu() const { return settings_; }

    static constexpr int kClientWidth = 217;
    static constexpr int kClientHeight = 82;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    user::WindowHandle handle_;
    QPushButton* deleteStyles_;
    QPushButton* about_;
    WindowSettingsMenu* settings_;
    std::unique_ptr<frmAboutScreen> aboutScreen_;
    std::unique_ptr<CleaningQueue> cleaning_;
    bool quitWhenIdle_ = false;

    void ShowBusy(bool busy);
    void CleanSeveral(const std::vector<std::string>& paths, const CleaningOptions& options);
};

// The caption "Coded By <maker>", every letter a narrow literal cannot carry
// made from its code point.
std::u16string MakerCaption();

} // namespace quendrel
