#include "about/frmAboutScreen.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "about/Credits.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/QtBridge.h"
#include "ui/EventHandler.h"

namespace quendrel {

namespace {

// The About window's layout at 96 dots per inch (15 twips a pixel).
constexpr QRect kCmdOkGeometry(116, 144, 73, 25);
constexpr QRect kPicTextGeometry(0, 0, 305, 129);
constexpr QLine kSpacer(8, 136, 296, 136);
const QColor kPanelBack(0, 0, 0);
const QColor kPanelFore(255, 255, 0);

} // namespace

frmAboutScreen::frmAboutScreen(QWidget* mainWindow)
    : mainWindow_(mainWindow)
{
}

frmAboutScreen::~frmAboutScreen()
{
    // A window closed from its own handler waits for the loop to delete it;
    // it must not outlive the object its handlers call into.
    delete closing_.data();
}

void frmAboutScreen::Show()
{
    if (!IsLoaded())
        Load();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void frmAboutScreen::Load()
{
    window_ = std::make_unique<AboutWindow>(*this);
    Form_Load();
}

void frmAboutScreen::Form_Load()
{
    const int32_t hwnd = window_->hWnd();
    std::u16string caption;
    caption += u"Th";
    caption += char16_t(244);
    caption += u"ng Tin ";
    caption += char16_t(7912);
    caption += u"ng D";
    caption += char16_t(7909);
    caption += u"ng ...";
    SetUniText(hwnd, caption);
    BuildCreditsText();
}

void frmAboutScreen::BuildCreditsText() { strCredits_ = quendrel::BuildCreditsText(); }

void frmAboutScreen::SetUniText(int32_t hwnd, const std::u16string& sUniText)
{
    const std::u16string copy = sUniText;
    user::DefWindowProcW(hwnd, user::WM_SETTEXT, 0, reinterpret_cast<intptr_t>(copy.c_str()));
}

void frmAboutScreen::cmdOk_Click()
{
    Unload();
    mainWindow_->show();
}

bool frmAboutScreen::Form_QueryUnload() { return false; }

void frmAboutScreen::Form_Unload() { mainWindow_->show(); }

void frmAboutScreen::timText_Timer()
{
    if (!IsLoaded())
        return;
    clsBitmap bmpFrame;
    animation_.ComposeFrame(bmpFrame, window_->Panel(), strCredits_, blnStarted_, window_->hDc());
    window_->ShowPanel();
    animation_.PaceFrame();
}

void frmAboutScreen::Unload()
{
    if (!IsLoaded())
        return;
    if (Form_QueryUnload())
        return;
    Form_Unload();
    // The widget may be inside one of its own event handlers: let the loop
    // destroy it once that has returned.
    AboutWindow* closing = window_.release();
    closing->timText()->stop();
    closing->hide();
    delete closing_.data();
    closing_ = closing;
    closing->deleteLater();
}

AboutWindow::AboutWindow(frmAboutScreen& form)
    : form_(form)
    , handle_(this)
    , cmdOk_(new QPushButton(QStringLiteral("&Ok"), this))
    , picText_(new QWidget(this))
    , timText_(new QTimer(this))
    , hDc_(gdi::CreateWindowSurfaceDC(kClientWidth, kClientHeight))
    , lineHeight_(0)
{
    setObjectName("frmAboutScreen");
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Program Information"));
    setFixedSize(kClientWidth, kClientHeight);
    setModal(false);

    cmdOk_->setObjectName("cmdOk");
    cmdOk_->setGeometry(kCmdOkGeometry);
    QFont okFont(QStringLiteral("MS Sans Serif"));
    okFont.setPointSizeF(8.25);
    cmdOk_->setFont(okFont);
    cmdOk_->setDefault(true);
    cmdOk_->setAutoDefault(true);
    connect(cmdOk_, &QPushButton::clicked, this, [this] { RunEventHandler([this] { form_.cmdOk_Click(); }); });

    // Never shown: it only carries the credits panel's size, colours and font.
    picText_->setObjectName("picText");
    picText_->setGeometry(kPicTextGeometry);
    QPalette palette = picText_->palette();
    palette.setColor(QPalette::Window, kPanelBack);
    palette.setColor(QPalette::WindowText, kPanelFore);
    picText_->setPalette(palette);
    QFont textFont(QStringLiteral("Comic Sans MS"));
    textFont.setPointSizeF(11.25);
    picText_->setFont(textFont);
    picText_->hide();

    {
        clsBitmap measure;
        lineHeight_ = measure.GetTextHeight(Panel().font);
    }

    // Enabled from the load on: the first tick comes once the loop runs.
    timText_->setObjectName("timText");
    timText_->setInterval(1);
    connect(timText_, &QTimer::timeout, this, [this] {
        // A failed frame is told once: the timer stops rather than repeat it
        // every millisecond under the message box.
        if (inTick_)
            return;
        inTick_ = true;
        RunEventHandler([this] {
            try {
                form_.timText_Timer();
            } catch (...) {
                timText_->stop();
                throw;
            }
        });
        inTick_ = false;
    });
    timText_->start();

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    move(screen.center() - rect().center());
}

AboutWindow::~AboutWindow() { gdi::DeleteDC(hDc_); }

CreditsPanel AboutWindow::Panel() const
{
    const auto colour = [](const QColor& c) { return static_cast<runtime::Long>(c.red() | c.green() << 8 | c.blue() << 16); };
    CreditsPanel panel;
    panel.width = runtime::Narrow<runtime::Integer>(picText_->width());
    panel.height = runtime::Narrow<runtime::Integer>(picText_->height());
    panel.backColour = colour(picText_->palette().color(QPalette::Window));
    panel.foreColour = colour(picText_->palette().color(QPalette::WindowText));
    const QFont font = picText_->font();
    panel.font = ole::StdFont(font.family().toStdU16String(), font.pointSizeF());
    panel.font.Bold(font.bold());
    panel.font.Italic(font.italic());
    panel.font.Underline(font.underline());
    panel.font.Strikethrough(font.strikeOut());
    panel.lineHeight = lineHeight_;
    return panel;
}

void AboutWindow::ShowPanel()
{
    // The frame is painted before the pause that follows it, as a copy into
    // the window's own device context would show at once.
    repaint(picText_->geometry());
}

void AboutWindow::closeEvent(QCloseEvent* event)
{
    // The close box, Alt+F4 and the system menu all end here; closing is
    // never refused.
    event->accept();
    RunEventHandler([this] { form_.Unload(); });
}

void AboutWindow::reject()
{
    // Escape closes as the close box does.
    close();
}

void AboutWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect panel = picText_->geometry();
    painter.drawImage(panel.topLeft(), gdi::SurfaceImage(hDc_), panel);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    painter.drawLine(kSpacer);
}

} // namespace quendrel
