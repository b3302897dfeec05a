#include "app/windows/Deletestyles.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>

#include "about/frmAboutScreen.h"
#include "ui/EventHandler.h"
#include "ui/MakerLine.h"
#include "cleaning/CleanWorkbook.h"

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

Deletestyles::Deletestyles()
    : handle_(this)
    , deleteStyles_(new QPushButton(QStringLiteral("Delete styles Office Excel"), this))
    , about_(new QPushButton(QStringLiteral("About"), this))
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
}

Deletestyles::~Deletestyles() = default;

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

void Deletestyles::Delete_styles_Click() { RunCleanupCommand(); }

void Deletestyles::About_Click()
{
    if (!aboutScreen_)
        aboutScreen_ = std::make_unique<frmAboutScreen>(this);
    aboutScreen_->Show();
    hide();
}

void Deletestyles::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the program; it is never refused.
    event->accept();
    QApplication::quit();
}

} // namespace quendrel
