// Fonts from LOGFONT records and text drawn with them. Glyphs are drawn
// without antialiasing so that every text pixel is the text colour.

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/HandleTable.h"
#include "platform/gdi/QtBridge.h"

namespace quendrel::gdi {

// The built Qt font behind a FontObject. It is defined here so that the font type's owner
// elsewhere needs only its name.
struct DeviceFont {
    QFont font;
};

FontObject::FontObject() : GdiObject(ObjectKind::Font) {}
// Defaulted here, after DeviceFont is complete, because the owning pointer must see the full type
// to delete it.
FontObject::~FontObject() = default;

namespace {

// cell height = ascent + descent; a positive lfHeight asks for it, a
// negative one for the character (em) height, 0 for the default.
constexpr int kDefaultCellHeight = 16;

QString FaceName(const LOGFONT& logFont)
{
    // strnlen bounds the read, so a name filling all LF_FACESIZE bytes without a terminator stays
    // inside the array.
    const QString face = FromAnsi(logFont.lfFaceName,
                                  static_cast<int>(strnlen(logFont.lfFaceName, LF_FACESIZE)));
    static const QStringList sansFaces = {"", "System", "MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2",
                                          "Microsoft Sans Serif"};
    static const QStringList fixedFaces = {"Terminal", "Fixedsys"};
    if (sansFaces.contains(face, Qt::CaseInsensitive))
        return QStringLiteral("Arial");
    if (fixedFaces.contains(face, Qt::CaseInsensitive))
        return QStringLiteral("Courier New");
    // A name in neither list goes to Qt unchanged, and Qt's own font matching picks a substitute
    // if it is not installed.
    return face;
}

int CellHeight(const QFont& font)
{
    const QFontMetrics metrics(font);
    return metrics.ascent() + metrics.descent();
}

// Qt sizes fonts by em, so a requested cell height takes two passes: set the wanted size, measure
// the cell it gives, then scale by the ratio.
QFont MakeQtFont(const LOGFONT& logFont)
{
    QFont font(FaceName(logFont));
    font.setStyleStrategy(QFont::NoAntialias);
    // Weight 0 means "don't care" and becomes 400; the clamp keeps other values within the range
    // Qt accepts.
    font.setWeight(static_cast<QFont::Weight>(std::clamp(logFont.lfWeight == 0 ? 400 : logFont.lfWeight, 1, 1000)));
    font.setItalic(logFont.lfItalic != 0);
    font.setUnderline(logFont.lfUnderline != 0);
    font.setStrikeOut(logFont.lfStrikeOut != 0);
    if (logFont.lfHeight < 0) {
        // Widened before negating, since the lowest 32-bit value has no positive counterpart.
        font.setPixelSize(std::min(-static_cast<int64_t>(logFont.lfHeight), int64_t{4096}));
        return font;
    }
    const int wanted = logFont.lfHeight == 0 ? kDefaultCellHeight : std::min(logFont.lfHeight, 4096);
    font.setPixelSize(wanted);
    // At least 1, because the next line divides by it.
    const int cell = std::max(CellHeight(font), 1);
    // If 16 is wanted and a 16-pixel font measures 18, the size becomes 16 * 16 / 18 = 14.2,
    // rounded to 14. Rounding can leave the final cell slightly off the request.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(static_cast<double>(wanted) * wanted / cell))));
    return font;
}

struct TextTarget {
    DeviceContext* dc = nullptr;
    Surface* surface = nullptr; // may be null: measuring needs no pixels
    FontObject* font = nullptr;
};

// Gathers what measuring and drawing need. It succeeds without a surface, so callers that draw
// must check for one themselves. The pointers are borrowed from the handle table and are meant for
// the current call only.
bool Resolve(HDC hdc, TextTarget& target)
{
    HandleTable& table = Handles();
    target.dc = table.dc(hdc);
    if (!target.dc)
        return false;
    target.surface = target.dc->surface();
    target.font = table.font(target.dc->font);
    if (!target.font)
        target.font = table.font(table.stock(SYSTEM_FONT));
    // Built on first use and kept with the font object, so a later change to logFont would not
    // reach a font already built.
    if (!target.font->deviceFont)
        target.font->deviceFont = std::make_unique<DeviceFont>(DeviceFont{MakeQtFont(target.font->logFont)});
    return true;
}

// The result has at least one entry, even for empty text, and a trailing break adds an empty last
// line: "a\n" gives two.
QStringList SplitLines(const QString& text, bool singleLine)
{
    if (singleLine) {
        QString line = text;
        // Breaks are removed, not turned into spaces: "a\r\nb" becomes "ab".
        line.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        return {line};
    }
    QString normalised = text;
    // The pairs go first; replacing lone carriage returns first would turn each "\r\n" into two
    // breaks.
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return normalised.split(QLatin1Char('\n'));
}

// Draws one line with its top-left corner at (x, y), turned about that point
// by the font's escapement, its cell filled first in OPAQUE mode.
void DrawTextLine(QPainter& painter, const TextTarget& target, int x, int y, const QString& line)
{
    const QFont& font = target.font->deviceFont->font;
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(line);
    const int height = metrics.ascent() + metrics.descent();
    painter.save();
    // Translating before rotating makes (x, y) the pivot; save and restore keep one line's
    // transform from adding to the next.
    painter.translate(x, y);
    // Escapement is in tenths of a degree anticlockwise, while Qt turns clockwise for positive
    // angles: 900 becomes -90.
    if (target.font->logFont.lfEscapement != 0)
        painter.rotate(-target.font->logFont.lfEscapement / 10.0);
    if (target.dc->bkMode == OPAQUE)
        painter.fillRect(QRect(0, 0, width, height), QColor(target.surface->representable(ToPixel(target.dc->bkColour)).word()));
    const Pixel ink = target.surface->representable(ToPixel(target.dc->textColour));
    painter.setPen(QColor(ink.red(), ink.green(), ink.blue()));
    painter.setFont(font);
    // Qt places text by its baseline, so the ascent moves the cell's top to y = 0.
    painter.drawText(QPoint(0, metrics.ascent()), line);
    painter.restore();
}

void PreparePainter(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
}

} // namespace

HFONT CreateFontIndirectA(const LOGFONT* record)
{
    if (!record)
        return 0;
    auto font = std::make_unique<FontObject>();
    // The record is copied, so the caller may discard it; the Qt font is not built until Resolve
    // first needs it.
    font->logFont = *record;
    font->logFont.lfFaceName[LF_FACESIZE - 1] = '\0';
    return Handles().add(std::move(font));
}

HFONT CreateFontIndirect(const LOGFONT* record)
{
    return CreateFontIndirectA(record);
}

bool GetTextMetricsA(HDC hdc, TEXTMETRIC* metrics)
{
    TextTarget target;
    if (!metrics || !Resolve(hdc, target))
        return false;
    const QFont& font = target.font->deviceFont->font;
    const QFontMetrics qt(font);
    const LOGFONT& logFont = target.font->logFont;
    // Filled locally and copied out at the end, so a failed call leaves the caller's record
    // untouched.
    TEXTMETRIC tm;
    tm.tmAscent = qt.ascent();
    tm.tmDescent = qt.descent();
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    // The part of the cell beyond the em size: a cell of 16 with a 14-pixel font gives 2.
    tm.tmInternalLeading = std::max(0, tm.tmHeight - font.pixelSize());
    tm.tmExternalLeading = std::max(0, qt.leading());
    tm.tmAveCharWidth = qt.averageCharWidth();
    tm.tmMaxCharWidth = qt.maxWidth();
    tm.tmWeight = logFont.lfWeight == 0 ? FW_NORMAL : logFont.lfWeight;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFF;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = logFont.lfItalic ? 1 : 0;
    tm.tmUnderlined = logFont.lfUnderline ? 1 : 0;
    tm.tmStruckOut = logFont.lfStrikeOut ? 1 : 0;
    // Vector, TrueType; bit 0 set means variable pitch.
    tm.tmPitchAndFamily = static_cast<uint8_t>(0x06 | (QFontInfo(font).fixedPitch() ? 0 : 0x01));
    tm.tmCharSet = logFont.lfCharSet;
    *metrics = tm;
    return true;
}

bool GetTextExtentPoint32A(HDC hdc, const char* text, int count, SIZE* size)
{
    TextTarget target;
    if (!size || !text || !Resolve(hdc, target))
        return false;
    const QFontMetrics metrics(target.font->deviceFont->font);
    size->cx = metrics.horizontalAdvance(FromAnsi(text, count));
    // The height depends on the font alone; line breaks in the text do not add to it.
    size->cy = metrics.ascent() + metrics.descent();
    return true;
}

bool TextOutA(HDC hdc, int x, int y, const char* text, int count)
{
    TextTarget target;
    if (!text || !Resolve(hdc, target) || !target.surface)
        return false;
    QImage image = ImageOf(*target.surface);
    // Declared after the image so that it is destroyed first; a QPainter must finish before its
    // device goes away.
    QPainter painter(&image);
    PreparePainter(painter);
    DrawTextLine(painter, target, x, y, FromAnsi(text, count));
    return true;
}

int DrawTextA(HDC hdc, const char* text, int count, RECT* rect, uint32_t format)
{
    TextTarget target;
    if (!text || !rect || !Resolve(hdc, target))
        return 0;
    const QStringList lines = SplitLines(FromAnsi(text, count), format & DT_SINGLELINE);
    const QFontMetrics metrics(target.font->deviceFont->font);
    const int lineHeight = metrics.ascent() + metrics.descent();
    const int textHeight = lineHeight * static_cast<int>(lines.size());
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // Measuring moves only the right and bottom edges and returns before the surface check, so it
    // works without a bitmap.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + widest;
        rect->bottom = rect->top + textHeight;
        return textHeight;
    }
    if (!target.surface)
        return 0;
    // The platform centres or bottom-aligns single-line text only.
    int top = rect->top;
    // With a rectangle 40 high and a line of 16, centring starts 12 below the top. A line taller
    // than the rectangle starts above it. DT_VCENTER wins over DT_BOTTOM.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            top = rect->bottom - lineHeight;
    }
    QImage image = ImageOf(*target.surface);
    QPainter painter(&image);
    PreparePainter(painter);
    if (!(format & DT_NOCLIP))
        painter.setClipRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Each line is aligned by its own width, not the widest one's, and DT_CENTER wins over
        // DT_RIGHT.
        const int lineWidth = metrics.horizontalAdvance(lines[i]);
        int x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (rect->right - rect->left - lineWidth) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - lineWidth;
        DrawTextLine(painter, target, x, top + static_cast<int>(i) * lineHeight, lines[i]);
    }
    // For these two alignments the answer runs from the rectangle's top to the text's bottom: an
    // offset of 12 and a height of 16 return 28.
    const bool offsetAnswer = (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM));
    return offsetAnswer ? top - rect->top + textHeight : textHeight;
}

} // namespace quendrel::gdi
