#pragma once

#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/user/Window.h"

class QPushButton;

namespace quendrel {

class frmAboutScreen;
class CleaningQueue;

// The main window: the program's start-up object with its two buttons.
// Workbooks named on the command line or dropped on it are cleaned one after
// the other, as if each had been picked with the button. Runs happen off the
// user-interface thread: meanwhile the window repaints, shows the wait
// cursor, and takes no second run from the button (About stays usable).
class Deletestyles : public QWidget {
    Q_OBJECT
public:
    Deletestyles();
    ~Deletestyles() override;

    // Sets the caption and shows the window.
    void Form_Load();

    void SetUniText(int32_t hwnd, const std::u16string& sUniText);

    // Queues a cleaning run with the file dialog.
    void Delete_styles_Click();
    void About_Click();

    // Queues a run for each workbook, as if picked with the button.
    void CleanWorkbooks(const QStringList& paths);

    // Whether a run is under way or waiting.
    bool IsCleaning() const;

    int32_t hWnd() const { return handle_.value(); }
    QPushButton* deleteStylesButton() const { return deleteStyles_; }
    QPushButton* aboutButton() const { return about_; }
    frmAboutScreen* aboutScreen() const { return aboutScreen_.get(); }

    static constexpr int kClientWidth = 217;
    static constexpr int kClientHeight = 82;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    user::WindowHandle handle_;
    QPushButton* deleteStyles_;
    QPushButton* about_;
    std::unique_ptr<frmAboutScreen> aboutScreen_;
    std::unique_ptr<CleaningQueue> cleaning_;
    bool quitWhenIdle_ = false;

    void ShowBusy(bool busy);
};

// The caption "Coded By <maker>", every letter a narrow literal cannot carry
// made from its code point.
std::u16string MakerCaption();

} // namespace quendrel
