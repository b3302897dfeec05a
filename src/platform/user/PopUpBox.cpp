#include "platform/user/PopUpBox.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/kernel/Timing.h"

namespace quendrel::user {

namespace {

// The platform's answers for each button.
enum Answer : int32_t { kOk = 1, kCancel = 2, kAbort = 3, kRetry = 4, kIgnore = 5, kYes = 6, kNo = 7 };

QMessageBox::Icon IconOf(int32_t type)
{
    switch (type & 0xF0) {
    case 16: return QMessageBox::Critical;
    case 32: return QMessageBox::Question;
    case 48: return QMessageBox::Warning;
    case 64: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

struct ButtonAnswer {
    QMessageBox::StandardButton button;
    int32_t answer;
};

std::vector<ButtonAnswer> ButtonsOf(int32_t type)
{
    switch (type & 0x0F) {
    case 1: return {{QMessageBox::Ok, kOk}, {QMessageBox::Cancel, kCancel}};
    case 2: return {{QMessageBox::Abort, kAbort}, {QMessageBox::Retry, kRetry}, {QMessageBox::Ignore, kIgnore}};
    case 3: return {{QMessageBox::Yes, kYes}, {QMessageBox::No, kNo}, {QMessageBox::Cancel, kCancel}};
    case 4: return {{QMessageBox::Yes, kYes}, {QMessageBox::No, kNo}};
    case 5: return {{QMessageBox::Retry, kRetry}, {QMessageBox::Cancel, kCancel}};
    default: return {{QMessageBox::Ok, kOk}};
    }
}

} // namespace

int32_t PopUpBoxShell::PopUp(const std::u16string& text, int32_t seconds, const std::u16string& title,
                             int32_t type)
{
    QMessageBox box;
    box.setObjectName("PopUp");
    box.setWindowTitle(QString::fromStdU16String(title));
    box.setText(QString::fromStdU16String(text));
    box.setIcon(IconOf(type));
    const std::vector<ButtonAnswer> buttons = ButtonsOf(type);
    for (const ButtonAnswer& entry : buttons)
        box.addButton(entry.button);

    // A timer runs at most INT_MAX milliseconds (under 25 days), so a longer
    // wait is run in legs, each ending with a look at the kernel's clock: the
    // seconds pass on that clock, which tests step by hand.
    bool timedOut = false;
    const int64_t wait = static_cast<int64_t>(std::max<int32_t>(seconds, 0)) * 1000;
    int64_t waited = 0;
    auto lastTick = static_cast<uint32_t>(kernel::GetTickCount());
    auto* timeout = new QTimer(&box);
    timeout->setObjectName("timeout");
    timeout->setSingleShot(true);
    const auto startLeg = [&] {
        timeout->start(static_cast<int>(std::min<int64_t>(wait - waited, std::numeric_limits<int>::max())));
    };
    QObject::connect(timeout, &QTimer::timeout, &box, [&] {
        // The count wraps every 49.7 days; a leg is shorter, so the unsigned
        // difference is the time that passed.
        const auto now = static_cast<uint32_t>(kernel::GetTickCount());
        waited += static_cast<uint32_t>(now - lastTick);
        lastTick = now;
        if (waited < wait) {
            startLeg();
            return;
        }
        timedOut = true;
        box.done(0);
    });
    if (wait > 0)
        startLeg();

    box.exec();
    if (timedOut)
        return WshShell::kTimedOut;
    const auto pressed = box.standardButton(box.clickedButton());
    for (const ButtonAnswer& entry : buttons)
        if (entry.button == pressed)
            return entry.answer;
    // Closed by the close box or Escape: the platform answers as for Cancel,
    // or OK where that is the only button.
    return buttons.size() == 1 ? kOk : kCancel;
}

void RegisterWshShell()
{
    ole::ObjectRegistry::Instance().Register(scripting::kWshShellProgId,
                                             [] { return std::make_unique<PopUpBoxShell>(); });
}

} // namespace quendrel::user
