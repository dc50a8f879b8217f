/*
 * Lays out view trees inside a real ImGui frame and checks where the parts land. The fixture opens
 * the context, fonts, frame and window before each of its tests and closes them afterwards. A test
 * passes layout a tree and a rectangle (x, y, width, height), then reads back the Rects that
 * callbacks stored during the call. Effects that alter drawing but not placement are measured from
 * the vertices added to the window's draw list.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include "platform/ui/UiFonts.h"
#include "platform/ui/UiLayout.h"

using namespace ui;

namespace {

// An ImGui frame without a display: fonts are built into the atlas, nothing is drawn on a GPU.
class UiLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;  // writes no settings file
        UiFonts::shared().build(1.0f);
        unsigned char* pixels;
        int w, h;
        // The pixels go unused. Asking for them makes ImGui build the atlas, which must be ready
        // before NewFrame and which no renderer is here to request.
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::GetIO().DisplaySize = ImVec2(1000, 800);
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::Begin("root");
    }
    void TearDown() override {
        // The order matters: the window begun in SetUp must end before the frame is rendered, and
        // the context must outlive both.
        ImGui::End();
        ImGui::Render();
        ImGui::DestroyContext();
    }
    // A fixed-size box that records where it was placed.
    V box(float w, float h, Rect* placed) {
        // The callback keeps only the pointer, so the caller's Rect must outlive the layout call.
        return region([placed](const Rect& r) { *placed = r; }).frame(w, h);
    }
};

}  // namespace

TEST_F(UiLayoutTest, SpacerTakesTheSlackOfAHorizontalStack) {
    Rect a, b;
    layout(hstack({box(40, 10, &a), spacer(), box(60, 20, &b)}, 8), {100, 50, 300, 20});
    EXPECT_FLOAT_EQ(a.x, 100);
    // The row ends at 400, so a 60-wide box pushed to its right edge starts at 340.
    EXPECT_FLOAT_EQ(b.x, 100 + 300 - 60);
    EXPECT_FLOAT_EQ(a.y, 55);  // centred vertically in the 20-high row
}

TEST_F(UiLayoutTest, FlexibleChildrenShareTheWidthEqually) {
    Rect a, b;
    auto flex = [](Rect* r) { return region([r](const Rect& p) { *r = p; }).frame(-1, 10).maxWidth(); };
    // One gap of 6 leaves 200 of the 206, so each child gets 100 and the second starts at 106.
    layout(hstack({flex(&a), flex(&b)}, 6), {0, 0, 206, 10});
    EXPECT_FLOAT_EQ(a.w, 100);
    EXPECT_FLOAT_EQ(b.x, 106);
    EXPECT_FLOAT_EQ(b.w, 100);
}

TEST_F(UiLayoutTest, PaddingAndVerticalSpacerPushTheLastItemDown) {
    Rect top, bottom;
    layout(vstack({box(50, 10, &top), spacer(), box(50, 10, &bottom)}, 4, HAlign::leading).padding(12, 6),
           {0, 0, 200, 100});
    EXPECT_FLOAT_EQ(top.x, 12);
    EXPECT_FLOAT_EQ(top.y, 6);
    // The bottom padding of 6 and the box's own height of 10 put its top at 84.
    EXPECT_FLOAT_EQ(bottom.y, 100 - 6 - 10);
}

TEST_F(UiLayoutTest, TextMeasuresWithItsFontAndMonoDigitsHaveOneWidth) {
    Size narrow = textSize("1111", font(15, Weight::heavy, true));
    Size wide = textSize("8888", font(15, Weight::heavy, true));
    // Without this, two widths of zero would pass the equality check below.
    EXPECT_GT(narrow.w, 0);
    EXPECT_FLOAT_EQ(narrow.w, wide.w);
    EXPECT_LT(textSize("Driver", font(9)).w, textSize("Driver", font(15)).w);
}

TEST_F(UiLayoutTest, BaselineAlignmentLinesUpTextsOfDifferentSizes) {
    Rect big, small;
    layout(hstack({text("168.4", font(15, Weight::heavy, true)).onPlaced([&](const Rect& r) { big = r; }),
                   text("mph", font(9, Weight::medium)).onPlaced([&](const Rect& r) { small = r; })},
                  4, VAlign::firstBaseline),
           {0, 0, 300, 40});
    // Ascent is the distance from the top of a line to its baseline, so adding it to the placed
    // top gives the baseline.
    const float bigBaseline = big.y + UiFonts::shared().get(font(15, Weight::heavy, true))->Ascent;
    const float smallBaseline = small.y + UiFonts::shared().get(font(9, Weight::medium))->Ascent;
    EXPECT_NEAR(bigBaseline, smallBaseline, 0.01f);
    EXPECT_GT(small.y, big.y);
}

TEST(UiFormat, UsesTheCLocaleRules) {
    EXPECT_EQ(format("%.1f%s", -25.0, "\xC2\xB0"), "-25.0\xC2\xB0");
    EXPECT_EQ(format("%+.1f", 0.0), "+0.0");
    EXPECT_EQ(format("LM :%u", 921u), "LM :921");
    // 8.5 is exact in binary, so this is a true tie, and it goes to the even neighbour.
    EXPECT_EQ(format("%.0f", 8.5), "8");
}

namespace {

// Bounds of the vertices added to the window's draw list since `start`.
Rect drawnBounds(int start) {
    const ImDrawList* dl = ImGui::GetWindowDrawList();
    // The bounds start inside out so that the first vertex replaces them all. If nothing was
    // drawn, the width and height come out hugely negative and the checks fail.
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int i = start; i < dl->VtxBuffer.Size; ++i) {
        const ImVec2 p = dl->VtxBuffer[i].pos;
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

TEST_F(UiLayoutTest, ScaleEffectShrinksWhatIsDrawnAboutTheCentreButNotTheLayout) {
    Rect placed;
    // Vertices already in the list, such as the window's own background, are skipped by starting
    // here.
    const int start = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    layout(empty().frame(100, 40).background(Color::white(), Shape::rectangle()).scaleEffect(0.5f)
               .onPlaced([&](const Rect& r) { placed = r; }),
           {0, 0, 100, 40});
    const Rect drawn = drawnBounds(start);
    EXPECT_FLOAT_EQ(placed.w, 100);
    // Halving 100 by 40 about its centre (50, 20) leaves 50 by 20 with its corner at (25, 10).
    EXPECT_NEAR(drawn.x, 25, 0.01);
    EXPECT_NEAR(drawn.y, 10, 0.01);
    EXPECT_NEAR(drawn.w, 50, 0.01);
    EXPECT_NEAR(drawn.h, 20, 0.01);
}

TEST_F(UiLayoutTest, ShadowSpreadsByItsRadiusAroundTheOffsetShape) {
    const int start = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    layout(empty().frame(100, 40).shadow(Color::black(0.5f), 10, 0, 4, Shape::capsule()), {200, 200, 100, 40});
    const Rect drawn = drawnBounds(start);
    // The outermost layer grows by nearly the radius; the whole is moved 4 down.
    EXPECT_NEAR(drawn.x, 200 - 10, 1.5);
    EXPECT_NEAR(drawn.w, 100 + 20, 3);
    EXPECT_NEAR(drawn.y + drawn.h / 2, 200 + 20 + 4, 0.5);
}

TEST_F(UiLayoutTest, TextThatIsNotUtf8IsDrawnWithTheReplacementGlyph) {
    // A file name in Latin-1 ("café hills"): the byte that cannot be read is one U+FFFD, and the
    // rest of the name is drawn as it is.
    const Size bad = measure(text("caf\xE9 hills"), {kInfinity, kInfinity});
    const Size repaired = measure(text("caf\xEF\xBF\xBD hills"), {kInfinity, kInfinity});
    EXPECT_FLOAT_EQ(bad.w, repaired.w);
    // Wider than the name without the byte, so the byte was replaced and not dropped.
    EXPECT_GT(bad.w, measure(text("caf hills"), {kInfinity, kInfinity}).w);
    EXPECT_TRUE(UiFonts::shared().hasGlyph(0xFFFD, font(11)));
}
