#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/user/Window.h"

class QPushButton;

namespace quendrel {

class frmAboutScreen;

// The main window: the program's start-up object with its two buttons.
class Deletestyles : public QWidget {
    Q_OBJECT
public:
    Deletestyles();
    ~Deletestyles() override;

    // Sets the caption and shows the window.
    void Form_Load();

    void SetUniText(int32_t hwnd, const std::u16string& sUniText);

    void Delete_styles_Click();
    void About_Click();

    int32_t hWnd() const { return handle_.value(); }
    QPushButton* deleteStylesButton() const { return deleteStyles_; }
    QPushButton* aboutButton() const { return about_; }
    frmAboutScreen* aboutScreen() const { return aboutScreen_.get(); }

    static constexpr int kClientWidth = 217;
    static constexpr int kClientHeight = 82;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    user::WindowHandle handle_;
    QPushButton* deleteStyles_;
    QPushButton* about_;
    std::unique_ptr<frmAboutScreen> aboutScreen_;
};

// The caption "Coded By <maker>", every letter a narrow literal cannot carry
// made from its code point.
std::u16string MakerCaption();

} // namespace quendrel
