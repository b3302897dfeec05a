// Shapes on 10 x 10 surfaces, as pictures: '#' is the colour looked for.

#include <gtest/gtest.h>

#include "TestSurface.h"

namespace quendrel::gdi {
namespace {

using testing::Selected;
using testing::TestSurface;
using Picture = std::vector<std::string>;

constexpr COLORREF kInk = RGB(200, 10, 10);
constexpr COLORREF kFill = RGB(10, 200, 10);
constexpr COLORREF kPaper = RGB(255, 255, 255);

// The white ground differs from kInk and kFill, so a pixel that was not drawn shows as '.' in the
// pictures of both colours.
struct Canvas {
    TestSurface surface{10, 10};
    Canvas() { surface.fill(kPaper); }
    HDC dc() const { return surface.dc(); }
};

// Writes each row as a quoted literal with a comma, the form in which the expected pictures are
// written.
void Print(const Picture& picture)
{
    for (const std::string& row : picture)
        std::printf("        \"%s\",\n", row.c_str());
}

// The ten points form one figure. The edge from (0,0) to (3,3) is retraced by the closing edge, so
// the link between the squares adds no area. On row 5 the sides are crossed at x 0, 3, 7 and 10.
// Alternate filling takes columns 0 to 2 and 7 to 9; the winding numbers 1, 2, 1 are all nonzero
// and fill the whole row.
TEST(Shapes, PolygonFillsAlternatelyOrByWinding)
{
    // An outer and an inner square, both clockwise: winding number 2 inside.
    const POINT points[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}};
    struct Case {
        int mode;
        bool holeFilled;
    };
    for (const Case c : {Case{ALTERNATE, false}, Case{WINDING, true}}) {
        Canvas canvas;
        SetPolyFillMode(canvas.dc(), c.mode);
        // The null pen keeps an outline from covering the edge of the fill. Pen and brush are
        // declared after the canvas, so they are destroyed before the surface whose context they
        // were given.
        Selected pen(canvas.dc(), CreatePen(PS_NULL, 1, 0));
        Selected brush(canvas.dc(), CreateSolidBrush(kFill));
        ASSERT_TRUE(Polygon(canvas.dc(), points, 10));
        const Picture picture = canvas.surface.picture(kFill);
        EXPECT_EQ(picture[0], "##########");
        EXPECT_EQ(picture[9], "##########");
        EXPECT_EQ(picture[5], c.holeFilled ? "##########" : "###....###") << c.mode;
    }
}

// The points do not repeat the first one, so the left side from (1,6) up to (1,1) appears only if
// Polygon adds the closing edge. The outline covers columns 1 and 8, which leaves columns 2 to 7
// of row 3 to the brush.
TEST(Shapes, PolygonOutlineClosesTheFigure)
{
    Canvas canvas;
    const POINT points[] = {{1, 1}, {8, 1}, {8, 6}, {1, 6}};
    Selected pen(canvas.dc(), CreatePen(PS_SOLID, 1, kInk));
    Selected brush(canvas.dc(), CreateSolidBrush(kFill));
    ASSERT_TRUE(Polygon(canvas.dc(), points, 4));
    const Picture outline = canvas.surface.picture(kInk);
    const Picture fill = canvas.surface.picture(kFill);
    const Picture expectedOutline = {
        "..........", ".########.", ".#......#.", ".#......#.", ".#......#.",
        ".#......#.", ".########.", "..........", "..........", "..........",
    };
    EXPECT_EQ(outline, expectedOutline);
    EXPECT_EQ(fill[3], "..######..");
}

// The first segment paints columns 0 to 3 of row 0. The fifth '#' is (4,0), the start of the
// second segment, which goes down to row 2 and leaves (4,3) blank.
TEST(Shapes, PolylineAndLineToLeaveTheLastPointOut)
{
    Canvas canvas;
    Selected pen(canvas.dc(), CreatePen(PS_SOLID, 1, kInk));
    const POINT points[] = {{0, 0}, {4, 0}, {4, 3}};
    ASSERT_TRUE(Polyline(canvas.dc(), points, 3));
    MoveToEx(canvas.dc(), 0, 9, nullptr);
    ASSERT_TRUE(LineTo(canvas.dc(), 9, 9));
    const Picture picture = canvas.surface.picture(kInk);
    EXPECT_EQ(picture[0], "#####.....");
    EXPECT_EQ(picture[2], "....#.....");
    EXPECT_EQ(picture[3], "..........");
    EXPECT_EQ(picture[9], "#########.");
    POINT position;
    GetCurrentPositionEx(canvas.dc(), &position);
    // The current position becomes the end point given to LineTo, although that pixel is not
    // painted.
    EXPECT_EQ(position.x, 9);
}

TEST(Shapes, AGeometricPenDrawsWide)
{
    Canvas canvas;
    // LOGPEN holds its width as a POINT, of which only x counts.
    const LOGPEN record{PS_GEOMETRIC, POINT{3, 0}, kInk};
    Selected pen(canvas.dc(), CreatePenIndirect(&record));
    MoveToEx(canvas.dc(), 1, 5, nullptr);
    LineTo(canvas.dc(), 8, 5);
    const Picture picture = canvas.surface.picture(kInk);
    EXPECT_EQ(picture[3], "..........");
    // A width of 3 around y 5 covers rows 4 to 6. Only columns 2 to 7 are compared, so the shape
    // of the line's ends at x 1 and 8 is left open.
    EXPECT_EQ(picture[4].substr(2, 6), "######");
    EXPECT_EQ(picture[5].substr(2, 6), "######");
    EXPECT_EQ(picture[6].substr(2, 6), "######");
    EXPECT_EQ(picture[7], "..........");
}

// The right and bottom edges of the box are exclusive: 1, 1, 6, 5 gives a frame over columns 1 to
// 5 and rows 1 to 4. The brush gets what lies inside, columns 2 to 4 of rows 2 and 3.
TEST(Shapes, RectangleFramesWithThePenAndFillsWithTheBrush)
{
    Canvas canvas;
    Selected pen(canvas.dc(), CreatePen(PS_SOLID, 1, kInk));
    Selected brush(canvas.dc(), CreateSolidBrush(kFill));
    ASSERT_TRUE(Rectangle(canvas.dc(), 1, 1, 6, 5));
    const Picture outline = canvas.surface.picture(kInk);
    const Picture fill = canvas.surface.picture(kFill);
    EXPECT_EQ(outline[1], ".#####....");
    EXPECT_EQ(outline[2], ".#...#....");
    EXPECT_EQ(outline[4], ".#####....");
    EXPECT_EQ(outline[5], "..........");
    EXPECT_EQ(fill[2], "..###.....");
    EXPECT_EQ(fill[3], "..###.....");
}

TEST(Shapes, HollowBrushAndNullPenDrawNothingOfTheirPart)
{
    Canvas canvas;
    // The hollow brush carries a colour, which must not reach the surface.
    const LOGBRUSH hollow{BS_HOLLOW, kFill, 0};
    {
        Selected pen(canvas.dc(), CreatePen(PS_SOLID, 1, kInk));
        Selected brush(canvas.dc(), CreateBrushIndirect(&hollow));
        Rectangle(canvas.dc(), 0, 0, 5, 5);
        RoundRect(canvas.dc(), 5, 5, 10, 10, 2, 2);
    }
    // One point inside each figure must still be paper, while (0,2) on the rectangle's left side
    // shows that the pen did draw.
    EXPECT_EQ(canvas.surface.at(2, 2), kPaper);
    EXPECT_EQ(canvas.surface.at(7, 7), kPaper);
    EXPECT_EQ(canvas.surface.at(0, 2), kInk);
    Canvas other;
    {
        Selected pen(other.dc(), GetStockObject(NULL_PEN));
        Selected brush(other.dc(), CreateSolidBrush(kFill));
        Rectangle(other.dc(), 0, 0, 5, 5);
    }
    // Without a pen the fill is one pixel smaller to the right and below.
    const Picture fill = other.surface.picture(kFill);
    EXPECT_EQ(fill[0], "####......");
    EXPECT_EQ(fill[3], "####......");
    EXPECT_EQ(fill[4], "..........");
    EXPECT_EQ(other.surface.picture(kInk)[0], "..........");
}

TEST(Shapes, RoundRectRoundsItsCorners)
{
    Canvas canvas;
    Selected pen(canvas.dc(), CreatePen(PS_SOLID, 1, kInk));
    Selected brush(canvas.dc(), CreateSolidBrush(kFill));
    // A corner ellipse of 6 x 6 gives a radius of 3, enough to leave the four corner pixels as
    // paper. The middles of the sides still touch the box, whose last column and row are 9.
    ASSERT_TRUE(RoundRect(canvas.dc(), 0, 0, 10, 10, 6, 6));
    const auto& s = canvas.surface;
    for (auto [x, y] : {std::pair{0, 0}, {9, 0}, {0, 9}, {9, 9}})
        EXPECT_EQ(s.at(x, y), kPaper) << x << "," << y;
    EXPECT_EQ(s.at(5, 0), kInk);
    EXPECT_EQ(s.at(0, 5), kInk);
    EXPECT_EQ(s.at(9, 5), kInk);
    EXPECT_EQ(s.at(5, 9), kInk);
    EXPECT_EQ(s.at(5, 5), kFill);
    EXPECT_EQ(s.at(1, 5), kFill);
}

TEST(Shapes, EllipseStaysInsideItsBox)
{
    Canvas canvas;
    Selected pen(canvas.dc(), CreatePen(PS_SOLID, 1, kInk));
    Selected brush(canvas.dc(), CreateSolidBrush(kFill));
    // The box 1, 1, 9, 9 ends before 9, so the curve may reach column and row 8 at most. Its
    // corner (1,1) lies outside the curve, while (1,5) is where the curve touches the left side.
    ASSERT_TRUE(Ellipse(canvas.dc(), 1, 1, 9, 9));
    EXPECT_EQ(canvas.surface.at(1, 1), kPaper);
    EXPECT_EQ(canvas.surface.at(5, 5), kFill);
    EXPECT_EQ(canvas.surface.at(1, 5), kInk);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(canvas.surface.at(i, 9), kPaper);
        EXPECT_EQ(canvas.surface.at(9, i), kPaper);
    }
}

// The rectangle covers columns 2 to 4 and rows 2 and 3, so (5,3) and (2,4) are the first pixels
// beyond it. Inverting takes each channel from 255: 10, 100, 250 becomes 245, 155, 5, and a second
// pass gives the old values back.
TEST(Shapes, InvertRectTwiceRestores)
{
    TestSurface surface(10, 10);
    surface.fill(RGB(10, 100, 250));
    const RECT rect{2, 2, 5, 4};
    ASSERT_TRUE(InvertRect(surface.dc(), &rect));
    EXPECT_EQ(surface.at(2, 2), RGB(245, 155, 5));
    EXPECT_EQ(surface.at(4, 3), RGB(245, 155, 5));
    EXPECT_EQ(surface.at(5, 3), RGB(10, 100, 250));
    EXPECT_EQ(surface.at(2, 4), RGB(10, 100, 250));
    InvertRect(surface.dc(), &rect);
    EXPECT_EQ(surface.at(2, 2), RGB(10, 100, 250));
}

TEST(Shapes, FillRectUsesTheBrushGivenAndKeepsTheSelectedOne)
{
    Canvas canvas;
    const HBRUSH brush = CreateSolidBrush(kFill);
    // This rectangle sticks out on the left and below. Clipping leaves columns 0 to 2 of rows 8
    // and 9.
    const RECT rect{-2, 8, 3, 20};
    EXPECT_EQ(FillRect(canvas.dc(), &rect, brush), 1);
    EXPECT_EQ(canvas.surface.picture(kFill)[9], "###.......");
    // No brush was selected here, so the context must still hold its default, the stock white
    // brush.
    EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    const RECT all{0, 0, 10, 1};
    // The 1 is added so that colour index 0 does not turn into a null handle.
    EXPECT_EQ(FillRect(canvas.dc(), &all, HBRUSH{COLOR_HIGHLIGHT + 1}), 1); // a system colour's brush
    EXPECT_EQ(canvas.surface.at(0, 0), GetSysColor(COLOR_HIGHLIGHT));
    // FillRect does not take over the brush; the caller still has to delete it.
    DeleteObject(brush);
}

TEST(Shapes, HatchesFollowTheBrushOriginAndTheBackgroundMode)
{
    struct Case {
        int hatch;
        int originX, originY;
        int bkMode;
        Picture expected; // '#' hatch colour, '.' background colour, ' ' untouched
    };
    // The cross has its lines at column 7 and row 7 of the 8 x 8 tile. With the origin at y 3, row
    // 2 is tile row (2 - 3) mod 8 = 7 and becomes the solid line. With the origin at x 2, the
    // vertical lines move to columns 1 and 9.
    const Case cases[] = {
        {HS_CROSS, 0, 3, OPAQUE, {".......#..", ".......#..", "##########", ".......#.."}},
        {HS_CROSS, 2, 1, OPAQUE, {"##########", ".#.......#", ".#.......#", ".#.......#"}},
        {HS_FDIAGONAL, 0, 0, TRANSPARENT, {"#       # ", " #       #", "  #       ", "   #      "}},
        {HS_BDIAGONAL, 0, 0, OPAQUE, {".......#..", "......#...", ".....#....", "....#....."}},
    };
    constexpr COLORREF background = RGB(0, 0, 90);
    for (const Case& c : cases) {
        TestSurface surface(10, 4);
        surface.fill(kPaper);
        SetBkColor(surface.dc(), background);
        SetBkMode(surface.dc(), c.bkMode);
        SetBrushOrgEx(surface.dc(), c.originX, c.originY, nullptr);
        Selected brush(surface.dc(), CreateHatchBrush(c.hatch, kInk));
        ASSERT_TRUE(PatBlt(surface.dc(), 0, 0, 10, 4, PATCOPY));
        Picture actual;
        for (int y = 0; y < 4; ++y) {
            std::string row;
            for (int x = 0; x < 10; ++x) {
                const COLORREF p = surface.at(x, y);
                // A blank stands for a colour that is neither hatch nor background, which here is
                // the paper left between transparent hatch lines.
                row += p == kInk ? '#' : p == background ? '.' : ' ';
            }
            actual.push_back(row);
        }
        EXPECT_EQ(actual, c.expected) << "hatch " << c.hatch;
        if (actual != c.expected)
            Print(actual);
    }
}

TEST(Shapes, ShapesOnMonochromeTakeTheNearerOfBlackAndWhite)
{
    TestSurface surface(10, 10, true);
    // Starting from black means that the white at (5,5) can only come from the brush. Grey 230 is
    // nearer to 255 and turns white; grey 30 is nearer to 0 and turns black.
    surface.fill(RGB(0, 0, 0));
    Selected brush(surface.dc(), CreateSolidBrush(RGB(230, 230, 230)));
    Selected pen(surface.dc(), CreatePen(PS_SOLID, 1, RGB(30, 30, 30)));
    Rectangle(surface.dc(), 0, 0, 10, 10);
    EXPECT_EQ(surface.at(5, 5), RGB(255, 255, 255));
    EXPECT_EQ(surface.at(0, 0), RGB(0, 0, 0));
}

} // namespace
} // namespace quendrel::gdi
