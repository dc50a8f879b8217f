#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/drawing/Canvas.h"

using namespace drawing;

namespace {

struct Px {
    int b, g, r, a;
};

// The pixel at column x of memory row `row` (0 = top).
Px at(const BgraBitmap& bm, int x, int row) {
    const uint8_t* p = bm.row(row) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Same pixel addressed bottom-up, as callers of the canvas think of it.
Px atUp(const BgraBitmap& bm, int x, int y) { return at(bm, x, bm.height - 1 - y); }

// Columns of the given rows (bottom-up) that hold any pixel brighter than `level` in red.
int inkColumns(const BgraBitmap& bm, int yFrom, int yTo, int level = 100) {
    int count = 0;
    for (int x = 0; x < bm.width; ++x) {
        for (int y = yFrom; y < yTo; ++y) {
            if (atUp(bm, x, y).r > level) {
                ++count;
                break;
            }
        }
    }
    return count;
}

constexpr Rgba kRed{1, 0, 0, 1};
constexpr Rgba kBlue{0, 0, 1, 1};
constexpr Rgba kBlack{0, 0, 0, 1};
constexpr Rgba kWhite{1, 1, 1, 1};

}  // namespace

TEST(Canvas, OriginIsTheBottomLeftCornerAndColoursLandAsPremultipliedBgra) {
    BgraBitmap bm(20, 20);
    {
        Canvas c(bm);
        c.fillRect({0, 0, 10, 5}, kRed);
        c.fillRect({10, 15, 10, 5}, Rgba{0, 0, 1, 0.5});
    }
    // Red in the bottom five memory rows, left half.
    EXPECT_EQ(at(bm, 0, 19).r, 255);
    EXPECT_EQ(at(bm, 0, 19).a, 255);
    EXPECT_EQ(at(bm, 9, 15).r, 255);
    EXPECT_EQ(at(bm, 0, 14).a, 0);
    EXPECT_EQ(at(bm, 10, 19).a, 0);
    // Half-transparent blue at the top right, premultiplied: blue byte equals alpha.
    const Px top = at(bm, 19, 0);
    EXPECT_NEAR(top.b, 128, 1);
    EXPECT_NEAR(top.a, 128, 1);
    EXPECT_EQ(top.r, 0);
}

TEST(Canvas, ClearReplacesAlphaWhileFillsCompositeOver) {
    BgraBitmap bm(4, 4);
    Canvas c(bm);
    c.clear(Rgba{0, 1, 0, 0.25});
    EXPECT_NEAR(at(bm, 0, 0).a, 64, 1);
    EXPECT_NEAR(at(bm, 0, 0).g, 64, 1);
    c.clear(kBlack);
    c.fillRect({0, 0, 4, 4}, Rgba{1, 1, 1, 0.5});
    EXPECT_NEAR(at(bm, 2, 2).r, 128, 1);
    EXPECT_EQ(at(bm, 2, 2).a, 255);
}

TEST(Canvas, EllipseIsInscribedInItsRectangleAndCircleIsCentred) {
    BgraBitmap bm(100, 60);
    Canvas c(bm);
    c.fillEllipse({10, 10, 80, 40}, kRed);
    EXPECT_EQ(atUp(bm, 50, 30).r, 255);   // centre
    EXPECT_EQ(atUp(bm, 11, 30).r, 255);   // near the left end of the long axis
    EXPECT_EQ(atUp(bm, 12, 12).a, 0);     // the rectangle's corner stays outside
    EXPECT_EQ(atUp(bm, 50, 52).a, 0);     // above the top
    c.clear(Rgba{0, 0, 0, 0});
    c.fillCircle({30, 30}, 10, kBlue);
    EXPECT_EQ(atUp(bm, 30, 30).b, 255);
    EXPECT_EQ(atUp(bm, 30, 38).b, 255);
    EXPECT_EQ(atUp(bm, 30, 42).a, 0);
    EXPECT_EQ(atUp(bm, 38, 38).a, 0);
}

TEST(Canvas, RoundedRectanglesCutTheirCornersAndStrokesFollowTheOutline) {
    BgraBitmap bm(60, 60);
    Canvas c(bm);
    c.fillRoundedRect({10, 10, 40, 40}, 12, kRed);
    EXPECT_EQ(atUp(bm, 30, 30).r, 255);
    EXPECT_EQ(atUp(bm, 10, 30).r, 255);  // straight edge
    EXPECT_EQ(atUp(bm, 10, 10).a, 0);    // the corner is cut
    c.clear(Rgba{0, 0, 0, 0});
    c.strokeRect({10, 10, 40, 40}, kBlue, 4);
    EXPECT_EQ(atUp(bm, 10, 30).b, 255);  // on the edge
    EXPECT_EQ(atUp(bm, 30, 30).a, 0);    // hollow inside
    c.clear(Rgba{0, 0, 0, 0});
    c.strokeEllipse({10, 10, 40, 40}, kBlue, 4);
    EXPECT_EQ(atUp(bm, 10, 30).b, 255);
    EXPECT_EQ(atUp(bm, 30, 30).a, 0);
    c.clear(Rgba{0, 0, 0, 0});
    c.strokeRoundedRect({10, 10, 40, 40}, 12, kBlue, 2);
    EXPECT_EQ(atUp(bm, 30, 10).b, 255);
    EXPECT_EQ(atUp(bm, 10, 10).a, 0);
}

TEST(Canvas, LineSegmentsAreStrokedAsOnePath) {
    BgraBitmap bm(40, 40);
    Canvas c(bm);
    const std::array<LineSegment, 2> cross{{{{0, 20}, {40, 20}}, {{20, 0}, {20, 40}}}};
    // Half-transparent: a crossing stroked twice would be darker than the rest of the lines.
    c.strokeLines(cross, Rgba{1, 1, 1, 0.5}, 2);
    EXPECT_NEAR(atUp(bm, 5, 19).a, 128, 1);
    EXPECT_NEAR(atUp(bm, 19, 19).a, 128, 1);
    EXPECT_EQ(atUp(bm, 5, 5).a, 0);
    c.strokeLine({0, 0}, {40, 40}, kRed, 3);
    EXPECT_EQ(atUp(bm, 30, 30).r, 255);
}

TEST(Canvas, LinearGradientRunsFromItsFirstToItsLastColour) {
    BgraBitmap bm(100, 10);
    Canvas c(bm);
    c.fillRect({0, 0, 100, 10}, LinearGradient{{0, 0}, {100, 0}, {{0, kRed}, {1, kBlue}}});
    const Px left = atUp(bm, 0, 5), mid = atUp(bm, 50, 5), right = atUp(bm, 99, 5);
    EXPECT_GT(left.r, 245);
    EXPECT_LT(left.b, 10);
    EXPECT_GT(right.b, 245);
    EXPECT_NEAR(mid.r, 128, 4);
    EXPECT_NEAR(mid.b, 128, 4);
    // Vertical, in bottom-up units: red at the bottom.
    c.fillRect({0, 0, 100, 10}, LinearGradient{{0, 0}, {0, 10}, {{0, kRed}, {1, kBlue}}});
    EXPECT_GT(at(bm, 50, 9).r, 200);
    EXPECT_GT(at(bm, 50, 0).b, 200);
}

TEST(Canvas, ImagesAreDrawnUprightAndScaledToTheirRectangle) {
    // 2 x 2: top row red, bottom row blue.
    BgraBitmap picture(2, 2);
    const uint8_t red[4] = {0, 0, 255, 255}, blue[4] = {255, 0, 0, 255};
    for (int x = 0; x < 2; ++x) {
        std::copy(red, red + 4, picture.row(0) + x * 4);
        std::copy(blue, blue + 4, picture.row(1) + x * 4);
    }
    BgraBitmap bm(40, 40);
    Canvas c(bm);
    c.drawImage(picture.view(), {0, 0, 20, 40});
    EXPECT_GT(at(bm, 5, 2).r, 240);   // top of the movie frame shows the picture's top
    EXPECT_GT(at(bm, 5, 37).b, 240);
    EXPECT_EQ(at(bm, 30, 20).a, 0);   // not tiled beyond its rectangle
    // An empty picture, a zero-size rectangle or a non-finite one draws nothing.
    c.clear(Rgba{0, 0, 0, 0});
    c.drawImage(ImageView{picture.pixels.data(), 2, 0, 8}, {0, 0, 40, 40});
    c.drawImage(picture.view(), {0, 0, 40, 0});
    c.drawImage(picture.view(), {0, 0, NAN, 40});
    c.drawImage(picture.view(), {0, 0, 1e300, 1e300});
    EXPECT_EQ(at(bm, 20, 20).a, 0);
    // The canvas keeps working afterwards.
    c.fillRect({0, 0, 40, 40}, kRed);
    EXPECT_EQ(at(bm, 20, 20).r, 255);
}

TEST(Canvas, AlphaMultipliesEverythingUntilRestored) {
    BgraBitmap picture(1, 1);
    picture.pixels = {255, 255, 255, 255};
    BgraBitmap bm(10, 10);
    Canvas c(bm);
    c.clear(kBlack);
    c.save();
    c.setAlpha(0.5);
    c.fillRect({0, 0, 5, 10}, kWhite);
    c.drawImage(picture.view(), {5, 0, 5, 10});
    c.restore();
    EXPECT_NEAR(atUp(bm, 2, 5).r, 128, 1);
    EXPECT_NEAR(atUp(bm, 7, 5).r, 128, 1);
    c.fillRect({0, 0, 10, 10}, kWhite);
    EXPECT_EQ(atUp(bm, 2, 5).r, 255);
}

TEST(Canvas, TextStandsUprightOnItsBaselineAndMeasuresItsAdvance) {
    BgraBitmap bm(400, 100);
    Canvas c(bm);
    c.clear(kBlack);
    const TextMetrics m = c.measureText("HIGHLIGHT", 40);
    EXPECT_GT(m.width, 100);
    EXPECT_GT(m.ascent, 25);
    EXPECT_GT(m.descent, 0);
    EXPECT_GT(c.measureText("HIGHLIGHT", 80).width, 1.9 * m.width);
    EXPECT_LT(c.measureText("HIGHLIGHT", 40, FontWeight::regular).width, m.width);  // bold is wider

    c.drawText("HIGHLIGHT", {20, 30}, 40, kRed);
    // Capitals sit on the baseline: ink above y = 30, none below it; cap height about 0.7 em.
    EXPECT_GT(inkColumns(bm, 31, 55), 100);
    EXPECT_EQ(inkColumns(bm, 0, 29), 0);
    EXPECT_EQ(inkColumns(bm, 62, 100), 0);
    // Ink spans about the measured advance from the origin.
    int first = bm.width, last = -1;
    for (int x = 0; x < bm.width; ++x) {
        for (int y = 31; y < 60; ++y) {
            if (atUp(bm, x, y).r > 100) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    EXPECT_NEAR(first, 20, 5);
    EXPECT_NEAR(last, 20 + m.width, 8);
}

TEST(Canvas, InvalidUtf8IsDrawnAndLeavesTheCanvasWorking) {
    BgraBitmap bm(200, 60);
    Canvas c(bm);
    c.clear(kBlack);
    c.drawText(std::string_view("A\xff\xfe" "B\xc3", 5), {10, 20}, 30, kRed);
    EXPECT_GT(inkColumns(bm, 20, 50), 20);
    EXPECT_GT(c.measureText("\xe2\x82", 30).width, 0);
    c.drawText("C", {10, 20}, NAN, kRed);
    c.drawText("C", {10, 20}, -3, kRed);
    c.fillRect({0, 0, 200, 60}, kBlue);
    EXPECT_EQ(atUp(bm, 100, 30).b, 255);
}

TEST(Canvas, RefusesPixelsItCannotDrawInto) {
    std::vector<uint8_t> pixels(64 * 4);
    EXPECT_THROW(Canvas(nullptr, 8, 8, 32), Canvas::Error);
    EXPECT_THROW(Canvas(pixels.data(), 0, 8, 32), Canvas::Error);
    EXPECT_THROW(Canvas(pixels.data(), 8, 8, 31), Canvas::Error);  // shorter than a row
    EXPECT_THROW(Canvas(pixels.data(), 8, 8, 34), Canvas::Error);  // not a whole number of pixels
    Canvas wide(pixels.data(), 4, 8, 32);  // padded rows
    wide.fillRect({0, 0, 4, 8}, kRed);
    EXPECT_EQ(pixels[2], 255);
    EXPECT_EQ(pixels[16 + 2], 0);  // the padding is left alone
}

// Glyphs the sans face lacks come from installed fonts that have them; nothing is a box.
TEST(Canvas, GlyphsOfOtherScriptsFallBackToInstalledFonts) {
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"Japanese", "\xE6\x9D\xB1\xE4\xBA\xAC"},
        {"Greek", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1"},
        {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"emoji", "\xF0\x9F\x8E\xAE\xF0\x9F\x94\xA5"},
    };
    for (const Case& c : cases) {
        for (FontDesign design : {FontDesign::standard, FontDesign::rounded, FontDesign::monospaced}) {
            BgraBitmap bm(300, 80);
            Canvas canvas(bm);
            canvas.clear(kBlack);
            EXPECT_EQ(canvas.missingGlyphs(c.text, FontWeight::bold, design), 0) << c.what;
            canvas.drawText(c.text, {10, 25}, 36, kWhite, FontWeight::bold, design);
            int ink = 0;
            for (int y = 0; y < 80; ++y) {
                for (int x = 0; x < 300; ++x) ink += atUp(bm, x, y).a > 0 && (atUp(bm, x, y).r > 60 || atUp(bm, x, y).g > 60);
            }
            EXPECT_GT(ink, 150) << c.what;
        }
    }
    BgraBitmap bm(10, 10);
    EXPECT_EQ(Canvas(bm).missingGlyphs("\xF4\x8F\xBF\xBD"), 1) << "a character no font has";
}

// The three designs are three faces: the monospaced one gives every letter one advance, and
// the rounded one lays a text out differently from the standard sans.
TEST(Canvas, MonospacedAndRoundedDesignsUseTheirOwnFaces) {
    BgraBitmap bm(10, 10);
    Canvas c(bm);
    const double i = c.measureText("iiiiiiiiii", 20, FontWeight::bold, FontDesign::monospaced).width;
    const double w = c.measureText("WWWWWWWWWW", 20, FontWeight::bold, FontDesign::monospaced).width;
    EXPECT_NEAR(i, w, 0.01);
    EXPECT_LT(c.measureText("iiiiiiiiii", 20).width, 0.7 * c.measureText("WWWWWWWWWW", 20).width);
    EXPECT_GT(std::fabs(c.measureText("CLIP READY", 20, FontWeight::bold, FontDesign::rounded).width -
                        c.measureText("CLIP READY", 20).width),
              1.0);
}
