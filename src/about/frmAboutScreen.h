#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>

#include "about/CreditsAnimation.h"
#include "platform/user/Window.h"

class QPushButton;
class QTimer;

namespace quendrel {

class AboutWindow;

// The About window object. It lives from the first press of About until the
// program ends; its window is made at every load and destroyed at unload.
class frmAboutScreen {
public:
    // `mainWindow` is shown again whenever the About window closes.
    explicit frmAboutScreen(QWidget* mainWindow);
    ~frmAboutScreen();

    // Shows the window modelessly, loading it first if it is not loaded.
    void Show();
    bool IsLoaded() const { return window_ != nullptr; }
    AboutWindow* window() const { return window_.get(); }

    void SetUniText(int32_t hwnd, const std::u16string& sUniText);

    const std::string& strCredits() const { return strCredits_; }
    bool blnStarted() const { return blnStarted_; }

    // The window's events, as its widgets deliver them.
    void cmdOk_Click();
    bool Form_QueryUnload();
    void Form_Unload();

    // Closes the window as any close request does; the object stays.
    void Unload();

    // One frame of the credits; the timer calls it once the window is loaded.
    // The animation's state is the object's and outlives a closed window, so
    // a reopened window goes on scrolling from where the last one stopped.
    void timText_Timer();
    const CreditsAnimation& animation() const { return animation_; }

private:
    void Load();
    void Form_Load();
    void BuildCreditsText();

    QWidget* mainWindow_;
    std::unique_ptr<AboutWindow> window_;
    // The last unloaded window until the event loop has deleted it.
    QPointer<AboutWindow> closing_;
    std::string strCredits_;
    bool blnStarted_ = false;
    CreditsAnimation animation_;
};

// The About window's widget: the credits panel, the separator and OK.
class AboutWindow : public QDialog {
    Q_OBJECT
public:
    explicit AboutWindow(frmAboutScreen& form);
    ~AboutWindow() override;

    int32_t hWnd() const { return handle_.value(); }
    QPushButton* cmdOk() const { return cmdOk_; }
    QWidget* picText() const { return picText_; }
    QTimer* timText() const { return timText_; }
    // The window's device context: its client area as a surface of its own.
    int32_t hDc() const { return hDc_; }
    // picText's settings as the animation reads them.
    CreditsPanel Panel() const;
    // Shows at once what was painted into the panel of hDc.
    void ShowPanel();

    static constexpr int kClientWidth = 305;
    static constexpr int kClientHeight = 171;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void reject() override;

private:
    frmAboutScreen& form_;
    user::WindowHandle handle_;
    QPushButton* cmdOk_;
    QWidget* picText_;
    QTimer* timText_;
    int32_t hDc_;
    runtime::Integer lineHeight_;
    bool inTick_ = false;
};

} // namespace quendrel
