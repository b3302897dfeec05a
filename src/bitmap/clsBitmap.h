#pragma once

// clsBitmap: an off-screen drawing surface (a memory device context with its
// bitmap, a rectangle and a background colour) and the operations that draw
// on it, combine pictures through it and copy it out. Callers may also draw
// on hdc() directly. Values follow the language's kinds: Integer coordinates
// and sizes, Long handles and colours (0x00BBGGRR, or &H80000000 + index for
// a system colour), with the number rules of platform/runtime.

#include <string>
#include <string_view>

class QWidget;

#include "platform/gdi/Types.h"
#include "platform/ole/pictures/Picture.h"
#include "platform/ole/pictures/StdFont.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Numbers.h"

namespace quendrel {

class clsBitmap {
public:
    using Integer = runtime::Integer;
    using Long = runtime::Long;
    using Byte = runtime::Byte;
    using Single = runtime::Single;

    // Whether coordinates and sizes are given in twips (1/1440 inch) or pixels;
    // every value but Twips counts as Pixels.
    enum Measurement : Long { Twips = 0, Pixels = 1 };

    enum TextAlignment : Long { AlignTopLeft = 0, AlignLeft = 1, AlignCentre = 2, AlignRight = 3 };

    enum GradientDirection : Long { GradientTopToBottom = 0, GradientLeftToRight = 1 };

    // Replaced by the surface's background colour where an operation accepts it.
    static constexpr Long UseBackgroundColour = static_cast<Long>(0x80000000u);
    static constexpr Long ButtonFaceColour = static_cast<Long>(0x8000000Fu);
    // MergeBitmaps' marker for a position or size left out.
    static constexpr Integer NotGiven = -32768;
    static constexpr Long SrcCopy = 0xCC0020;

    clsBitmap();
    ~clsBitmap();
    clsBitmap(const clsBitmap&) = delete;
    clsBitmap& operator=(const clsBitmap&) = delete;
    clsBitmap(clsBitmap&& other) noexcept;
    clsBitmap& operator=(clsBitmap&& other) noexcept;

    // ---- Surface -----------------------------------------------------------

    // Fills a rectangle of the surface (or of lnghDC) with a brush of the colour.
    void DrawRect(Long lngColour = UseBackgroundColour, Integer intTop = 0, Integer intLeft = 0,
                  Integer intHeight = -1, Integer intWidth = -1, Long udtMeasurement = Pixels, Long lngStyle = 0,
                  Long lngPattern = 8, Long lnghDC = 0);
    // A new surface, height first, filled with lngColour.
    void SetBitmap(Integer intHeight, Integer intWidth, Long lngColour = ButtonFaceColour,
                   Long lngCompatableWithhDc = 0);
    // Copies the surface to lngDestDc; note height before width.
    void Paint(Long lngDestDc, Integer intDestX = 0, Integer intDestY = 0, Integer intHeight = -1,
               Integer intWidth = -1, Integer intSourceX = 0, Integer intSourceY = 0, Long lngPaintMode = SrcCopy);
    void Cls();
    void SetStretchMode(Long lngMode = gdi::COLORONCOLOR);
    // A negative value is a system colour (the index in its low 31 bits).
    static Long GetSystemColour(Long lngIndex);

    Long BackgroundColour() const { return lngBackgroundColour_; }
    void BackgroundColour(Long lngNew);
    Long hdc() const { return hSurfaceDc_; }
    Integer Width() const;
    Integer Height() const;
    Integer Left() const;
    void Left(Integer intLeft);
    Integer Top() const;
    void Top(Integer intTop);

    // ---- Colours and gradients ---------------------------------------------

    // The colour adjustment that HALFTONE stretching applies; values outside
    // their ranges are replaced by the neutral ones.
    void AdjustColour(Long enmNegative = 0, Long enmIlluminant = 6, Long lngRedGamma = 10000,
                      Long lngGreenGamma = 10000, Long lngBlueGamma = 10000, Integer intRoundToBlackAt = 0,
                      Integer intRoundToWhiteFrom = 10000, Integer intContrast = 0, Integer intBrightness = 0,
                      Integer intColourfulness = 0, Integer intRedGreenTint = 0);
    void Gradient(Long lngStartCol, Long lngFinishCol, Integer intLeft, Integer intTop, Integer intWidth,
                  Integer intHeight, Long Direction = GradientTopToBottom, Byte bytLineWidth = 1);
    static Long FromRGB(Byte bytRed, Byte bytGreen, Byte bytBlue);
    // Splits a plain colour or a system colour 0 to 28; writes nothing for any
    // other value.
    static void GetRGB(Long lngColour, Integer& intRed, Integer& intGreen, Integer& intBlue);
    static void GetRGB(Long lngColour, Integer& intRed, Integer& intGreen);
    static void GetRGB(Long lngColour, Integer& intRed);
    static void GetRGB(Long lngColour);

    // ---- Text --------------------------------------------------------------

    // The point size at which strText is intHeight pixels high or intWidth wide
    // (the smaller when both are given); 0 for no font. Leaves the font at 8
    // points whenever it measures.
    Integer GetFontPointSize(ole::StdFont* fntDetails, std::u16string_view strText = u"W", Integer intHeight = 0,
                             Integer intWidth = 0, Long enmMeasurement = Pixels);
    // Note the rectangle's order: top, left, height, width.
    void DrawString(std::u16string_view strText, Integer intTop, Integer intLeft, Integer intHeight,
                    Integer intWidth, const ole::StdFont& fntFormat, Long lngColour = 0,
                    Long enmAlignment = AlignCentre, Integer intAngle = 0, Long udtMeasurement = Pixels);
    Integer GetTextHeight(const ole::StdFont& fntFormat);

    // ---- Merging and blending ----------------------------------------------

    // Blends lngPic2hDc over lngPic1hDc with one opacity onto the surface.
    void WinBlend(Long lngPic1hDc, Long lngPic2hDc, Integer intDestX = 0, Integer intDestY = 0,
                  Integer intWidth = -1, Integer intHeight = -1, Integer lngPic1X = 0, Integer lngPic1Y = 0,
                  Integer lngPic2X = 0, Integer lngPic2Y = 0, Single sngBlendAmount = 0.5f,
                  Long enmMeasurement = Pixels);
    // Blends two pictures pixel by pixel into lngDesthDc; with a mask, source 2
    // shows where the mask is pure white and source 1 elsewhere.
    void BFAlphaBlend(Long lngDesthDc, Long lngSrc1hDc, Long lngSrc2hDc, Integer intDestX, Integer intDestY,
                      Integer intWidth, Integer intHeight, Integer lngSrc1X, Integer lngSrc1Y, Integer lngSrc2X,
                      Integer lngSrc2Y, Single sngBlendAmount = 0.5f, Long lngMaskhDc = 0,
                      Long intMeasurement = Pixels);
    // Bit by bit: the back texture where the mask is 1, the fore texture where
    // it is 0, drawn onto the surface.
    void MergeBitmaps(Long hDcTextureBack, Long hDcTextureFore, Long hDcMask, Integer intDestX = NotGiven,
                      Integer intDestY = NotGiven, Integer intTextureBackX = NotGiven,
                      Integer intTextureBackY = NotGiven, Integer intTextureForeX = NotGiven,
                      Integer intTextureForeY = NotGiven, Integer intMaskX = NotGiven, Integer intMaskY = NotGiven,
                      Integer intMaskWidth = NotGiven, Integer intMaskHeight = NotGiven,
                      Long udtMeasurement = Pixels);

    // ---- Shapes and geometry -----------------------------------------------

    void DrawRoundRect(Long lngColour, Integer intLeft, Integer intTop, Integer intRight, Integer intBottom,
                       Integer intEdgeRadius, Long udtMeasurement = Pixels, Long lngStyle = 0, Long lngPattern = 8,
                       Long lnghDC = 0);
    void DrawLine(Integer intX1, Integer intY1, Integer intX2, Integer intY2, Long lngColour = 0,
                  Integer intWidth = 1, Long udtMeasurement = Pixels);
    // Arrays whose bounds differ draw nothing; empty ones raise.
    void DrawPoly(runtime::Array<Integer>& intX, runtime::Array<Integer>& intY, Long lngFillColour = 0,
                  Long lngBorderColour = 0, Integer intBorderWidth = 1, Long udtMeasurement = Pixels);
    // An ellipse of the given height and width tilted so that its width axis
    // points along (sin T, cos T); 90 is upright.
    void DrawEllipse(Integer intCenterX, Integer intCenterY, Integer intHeight, Integer intWidth,
                     Integer intTiltAngle = 90, Long lngColour = 0, Integer intThickness = 1,
                     bool blnIsHollow = true, Long udtMesurement = Pixels);
    void Invert(Integer intX = NotGiven, Integer intY = NotGiven, Integer intWidth = -1, Integer intHeight = -1);
    static Single Slope(Integer intX1, Integer intY1, Integer intX2, Integer intY2);
    // Degrees 0 to 359 from the first point to the second, clockwise on screen.
    static Integer GetAngle(Integer intX1, Integer intY1, Integer intX2, Integer intY2);

    // ---- Resizing and copying in ---------------------------------------------

    // A new size that keeps the picture: stretched to it, or cut off and
    // extended on the right and at the bottom. Negative sizes keep the current one.
    void ReSize(Integer intWidth = -1, Integer intHeight = -1, bool blnStretch = false);
    void Width(Integer intWidth);
    void Height(Integer intHeight);
    // Takes over the size (not the picture) of a bitmap; nothing for a handle
    // that is not one.
    void SizeToBitmap(Long hBitmap = 0, bool blnStretch = false);
    // Copies from another device context, scaled when the sizes differ; note
    // width before height. Negative sizes stand for this surface's size.
    void PaintFrom(Long lngSourceDC, Integer intSrcWidth = -1, Integer intSrcHeight = -1, Integer intSrcLeft = 0,
                   Integer intSrcTop = 0, Integer intDestLeft = 0, Integer intDestTop = 0, Integer intDestWidth = -1,
                   Integer intDestHeight = -1, Long enmPaintMode = SrcCopy);

    // ---- Flip and rotate -----------------------------------------------------

    enum FlipOrientation : Long { FlipHorizontal = 0, FlipVertical = 1 };
    enum RotateMode : Long { RotateClockwise = 0, RotateAntiClockwise = 1, RotateByFlips = 2 };

    // A mirrored copy of a block of lngSourcehDc onto the surface at (intDestX, intDestY).
    void FlipBitmap(Integer intDestX, Integer intDestY, Integer intWidth, Integer intHeight, Long lngSourcehDc,
                    Integer intSourceX, Integer intSourceY, Long Orientation = FlipHorizontal,
                    Long udtMeasurement = Pixels);
    // A quarter-turned copy (intHeight wide, intWidth high), or with
    // RotateByFlips a half turn of the same size.
    void RotateBitmap(Long lngSourcehDc, Long Rotate, Integer intDestX, Integer intDestY, Integer intSourceX,
                      Integer intSourceY, Integer intWidth, Integer intHeight, Long udtMeasurement = Pixels);

    // ---- Picture objects -------------------------------------------------------

    // A picture object of a copy of the surface's bitmap (or an icon made from
    // it); null when the surface has no device context. The surface keeps
    // its own bitmap and goes on drawing.
    ole::PictureRef Picture();
    // Makes the surface anew at the picture's size and draws the picture in
    // it; an empty reference does nothing.
    void Picture(const ole::PictureRef& picPicture);
    ole::PictureRef Icon();
    // The surface at the picture's size in the button-face colour, with its
    // palette and its picture.
    void PictureTohDc(const ole::PictureRef& picPicture);

    // ---- Images from files and the screen ------------------------------------

    enum ImageType : Long { ImageBitmap = 0, ImageIcon = 1, ImageCursor = 2 };

    // Replaces the surface by the image of a file; a file that cannot be read
    // as that type of image changes nothing. An icon or cursor becomes a
    // bitmap of its size drawn over the background colour.
    void LoadBitmap(std::u16string_view strFileName, Long enmImageType = ImageBitmap, Long enmMeasurement = Pixels);
    // Writes the surface's bitmap as a bitmap file; ".bmp" is appended to a
    // name that does not end in it. Raises PlatformError when it cannot write.
    void Save(std::u16string_view strFileName, Long enmType = 1);
    static std::u16string SupportedFormats();
    // Copies a block of the screen, or of the desktop's background without
    // its windows, onto the surface.
    void GetScreenShot(Integer intScreenX = 0, Integer intScreenY = 0, Integer intDestWidth = -1,
                       Integer intDestHeight = -1, Integer intDestX = 0, Integer intDestY = 0,
                       Long udtMeasurement = Pixels);
    void GetWallpaper(Integer intScreenX = 0, Integer intScreenY = 0, Integer intDestWidth = -1,
                      Integer intDestHeight = -1, Integer intDestX = 0, Integer intDestY = 0,
                      Long udtMeasurement = Pixels);
    // The surface becomes a picture of the whole window, frame included; its
    // rectangle keeps the window's position on the screen.
    void GetWindowSnapShot(Long hwnd);
    // Puts a bitmap beside an item of the window's menu: lngTopPos picks the
    // drop-down menu, lngSubPos2 and lngSubPos3 descend into submenus,
    // lngSubPos1 picks the item. lnghDC 0 gives a copy of the surface's bitmap.
    void SetBmpToMenu(Long hwnd, Long lngTopPos, Long lngSubPos1, Long lngSubPos2 = -1, Long lngSubPos3 = -1,
                      Long lnghDC = 0);

    // ---- Window, cursor, display and timing ---------------------------------
    // None of these touches the surface. The clock, sleep and event processing
    // are the kernel's (platform/kernel/Timing.h), which tests step by hand.

    // Milliseconds since the system started, wrapping as a signed 32-bit value.
    Long GetTick();
    // blnSleep: sleeps max(lngTicks, 0) ms without handling events. Otherwise
    // waits busily, handling events, until lngTicks ms have passed.
    void Pause(Long lngTicks, bool blnSleep = false);
    void FlashWindow(Long hwnd, Integer intTimes = 6, Long lngIntervalTicks = 400, bool blnInvert = true);
    // Hide or show the window; the caption animation towards or from the
    // notification area only where the desktop has one.
    void TitleToTray(QWidget& frm);
    void TrayToTitle(QWidget& frm);
    void LockWindow(QWidget& FormName);
    void UnLockWindow();
    bool IsFormActive(QWidget& frmName);
    Long GetActivehWnd();
    void HideMouse();
    void ShowMouse();
    // The lowest virtual-key code whose state reads exactly 0x8000; -1 if
    // none, and always -1 unless enmKeyState is 1.
    Integer GetKeyCode(Long enmKeyState = 1);
    bool MouseKeyPressed(Long udtKey);
    // Leaves both as they were when the cursor position cannot be read.
    void MousePosition(Integer& intX, Integer& intY);
    void GetScreenRes(Integer& intWidth, Integer& intHeight);
    // Asks for intWidth x intHeight at 32 bits per pixel, for now only.
    void SetDisplay(Integer intWidth, Integer intHeight);
    // Back to the stored mode, once, after a SetDisplay on this object.
    void ReturnOldDisplay();

private:
    // The three handles of a surface; owns them until Release.
    class Surface {
    public:
        Surface() = default;
        ~Surface();
        Surface(Surface&& other) noexcept;
        Surface& operator=(Surface&&) = delete;
        Surface(const Surface&) = delete;

        Long dc = 0;
        Long bitmap = 0;
        Long previousBitmap = 0;
    };

    struct SelectedFont {
        Long font = 0;
        Long previous = 0;
    };

    Surface CreateSurface(gdi::RECT rctArea, Long lngCompatibleWith, Long lngColour);
    // A temporary surface for blending and merging: cleared whole, not only
    // within the object's own size, so that a larger area starts in the colour.
    Surface CreateClearedSurface(Long lngWidth, Long lngHeight, Long lngCompatibleWith, Long lngColour);
    static void DestroySurface(Long& lngDc, Long& lngBitmap, Long& lngOldBitmap);
    static void RectToPixels(gdi::RECT& rctArea);
    // Makes a font from the font object, selected into lngDc (0 = the surface).
    SelectedFont FontTohDc(const ole::StdFont& fntFormat, Long lngDc, Integer intAngle);

    // A flip of the whole width x height block from lngSourceDc into lngDestDc at (0, 0).
    static void FlipInto(Long lngDestDc, Long lngSourceDc, Integer intSourceX, Integer intSourceY, Integer intWidth,
                         Integer intHeight, Long Orientation);
    // Whether a block of lngSourceDc can be written straight onto this
    // surface with the same result as through a scratch surface.
    bool CanCopyStraight(Long lngSourceDc, Long lngSourceX, Long lngSourceY, Long lngWidth, Long lngHeight) const;

    // A copy of the whole bitmap of the surface, selected into nothing.
    Long CopyOfSurfaceBitmap() const;
    ole::PictureRef SurfaceToPicture(Long lngDc, Long lngBitmap, Long lngPrevious, int16_t intType);
    static ole::PictureRef HandleToPicture(Long lngHandle, Long lngPalette, int16_t intType);
    static gdi::RECT GetWorkArea();
    // Steps 1 and 2 of the captures: sizes left out, then twips.
    void CaptureBlock(Integer& intScreenX, Integer& intScreenY, Integer& intDestWidth, Integer& intDestHeight,
                      Integer& intDestX, Integer& intDestY, Long udtMeasurement) const;

    static Single HorizontalTwipsPerPixel();
    static Single VerticalTwipsPerPixel();
    void ReleaseSurface();

    // Field order as the platform's callers know it: dc, bitmap, old bitmap, rectangle.
    Long hSurfaceDc_ = 0;
    Long hSurfaceBitmap_ = 0;
    Long hOldBitmap_ = 0;
    gdi::RECT rctSurface_{};
    Long lngBackgroundColour_ = 0;
    Long lngCompatibleDc_ = 0;

    // Set by SetDisplay, cleared by ReturnOldDisplay.
    bool blnDisplayChanged_ = false;
};

} // namespace quendrel
