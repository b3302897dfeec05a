#include "platform/user/InputState.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <QScreen>
#include <array>

namespace quendrel::user {

namespace {

constexpr int16_t kDown = static_cast<int16_t>(0x8000);
constexpr int16_t kPressedSinceQuery = 1;

struct KeyStates {
    std::array<bool, 256> down{};
    std::array<bool, 256> pressed{};

    void press(int32_t key)
    {
        if (key <= 0 || key > 255)
            return;
        // An auto-repeated press is not a new press.
        if (!down[key])
            pressed[key] = true;
        down[key] = true;
    }
    void release(int32_t key)
    {
        if (key > 0 && key <= 255)
            down[key] = false;
    }
};

KeyStates& States()
{
    static KeyStates states;
    return states;
}

int32_t VirtualKeyOfButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 0x01;
    case Qt::RightButton: return 0x02;
    case Qt::MiddleButton: return 0x04;
    case Qt::BackButton: return 0x05;
    case Qt::ForwardButton: return 0x06;
    default: return 0;
    }
}

// Shift, Control and Alt also count as their left-hand keys.
void PressModifierSides(int32_t key, bool down)
{
    int32_t side = 0;
    if (key == 0x10)
        side = 0xA0;
    else if (key == 0x11)
        side = 0xA2;
    else if (key == 0x12)
        side = 0xA4;
    if (side != 0)
        down ? States().press(side) : States().release(side);
}

class InputFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A key event travels up the widget chain and through the window
        // first; recording it at each step changes nothing.
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->isAutoRepeat() && event->type() == QEvent::KeyRelease)
                break;
            const int32_t code = VirtualKeyOfQtKey(key->key());
            const bool down = event->type() == QEvent::KeyPress;
            down ? States().press(code) : States().release(code);
            PressModifierSides(code, down);
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            States().press(VirtualKeyOfButton(static_cast<QMouseEvent*>(event)->button()));
            break;
        case QEvent::MouseButtonRelease:
            States().release(VirtualKeyOfButton(static_cast<QMouseEvent*>(event)->button()));
            break;
        case QEvent::ApplicationDeactivate:
            States().down.fill(false);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

int& CursorCounter()
{
    static int counter = 0;
    return counter;
}

} // namespace

void TrackInput()
{
    static InputFilter* filter = nullptr;
    if (filter != nullptr || QCoreApplication::instance() == nullptr)
        return;
    filter = new InputFilter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

int16_t GetAsyncKeyState(int32_t virtualKey)
{
    if (virtualKey <= 0 || virtualKey > 255)
        return 0;
    KeyStates& states = States();
    int16_t state = states.down[virtualKey] ? kDown : 0;
    if (states.pressed[virtualKey])
        state = static_cast<int16_t>(state | kPressedSinceQuery);
    states.pressed[virtualKey] = false;
    return state;
}

int ShowCursor(bool show)
{
    int& counter = CursorCounter();
    const bool hiddenBefore = counter < 0;
    counter += show ? 1 : -1;
    const bool hiddenAfter = counter < 0;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr && hiddenBefore != hiddenAfter) {
        if (hiddenAfter)
            QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        else
            QGuiApplication::restoreOverrideCursor();
    }
    return counter;
}

bool GetCursorPos(gdi::POINT* point)
{
    if (point == nullptr || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr
        || QGuiApplication::primaryScreen() == nullptr)
        return false;
    const QPoint position = QCursor::pos();
    *point = gdi::POINT{position.x(), position.y()};
    return true;
}

int32_t VirtualKeyOfQtKey(int qtKey)
{
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return 0x41 + (qtKey - Qt::Key_A);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return 0x30 + (qtKey - Qt::Key_0);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 0x70 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Clear: return 0x0C;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_CapsLock: return 0x14;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Print: return 0x2C;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Help: return 0x2F;
    case Qt::Key_Meta: return 0x5B;
    case Qt::Key_Menu: return 0x5D;
    case Qt::Key_NumLock: return 0x90;
    case Qt::Key_ScrollLock: return 0x91;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return 0xBA;
    case Qt::Key_Plus:
    case Qt::Key_Equal: return 0xBB;
    case Qt::Key_Comma:
    case Qt::Key_Less: return 0xBC;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return 0xBD;
    case Qt::Key_Period:
    case Qt::Key_Greater: return 0xBE;
    case Qt::Key_Slash:
    case Qt::Key_Question: return 0xBF;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 0xC0;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 0xDB;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 0xDC;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 0xDD;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 0xDE;
    default: return 0;
    }
}

} // namespace quendrel::user
