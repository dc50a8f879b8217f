// Text layout of the window's views against the real fonts: tabular digits, wrapping that measures
// what it draws, and tiles that shrink their text to fit.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/UiFonts.h"
#include "platform/ui/UiLayout.h"

namespace {

class UiTextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ImGui::CreateContext();
        ui::UiFonts::shared().build(1.0f);
        ASSERT_TRUE(ui::UiFonts::shared().warnings().empty()) << ui::UiFonts::shared().warnings().front();
    }
    static void TearDownTestSuite() { ImGui::DestroyContext(); }
};

}  // namespace

TEST_F(UiTextTest, EqualWidthDigitsSitCentredInTheWidestDigitsCell) {
    for (ui::FontSpec face : {ui::font(11, ui::Weight::semibold), ui::font(15, ui::Weight::heavy), ui::font(26, ui::Weight::heavy)}) {
        ImFont* own = ui::UiFonts::shared().get(face);
        face.monoDigits = true;
        ImFont* tabular = ui::UiFonts::shared().get(face);
        ASSERT_NE(own, tabular);
        float widest = 0;
        for (ImWchar c = '0'; c <= '9'; ++c) widest = std::max(widest, own->FindGlyphNoFallback(c)->AdvanceX);
        for (ImWchar c = '0'; c <= '9'; ++c) {
            const ImFontGlyph* g = own->FindGlyphNoFallback(c);
            const ImFontGlyph* t = tabular->FindGlyphNoFallback(c);
            EXPECT_FLOAT_EQ(t->AdvanceX, widest) << static_cast<char>(c) << " at " << face.size;
            // The glyph's ink moves by half of what its cell adds, so the gaps either side are equal.
            const float expected = (g->X0 + g->X1) * 0.5f + (widest - g->AdvanceX) * 0.5f;
            EXPECT_NEAR((t->X0 + t->X1) * 0.5f, expected, 0.51f) << static_cast<char>(c) << " at " << face.size;
            EXPECT_FLOAT_EQ(t->X1 - t->X0, g->X1 - g->X0);
        }
        // "11" takes two cells, no more than the font's own widest pair of digits.
        EXPECT_FLOAT_EQ(ui::textSize("11", face).w, 2 * widest);
        EXPECT_LE(ui::textSize("921", face).w, ui::textSize("000", face).w + 0.01f);
        // Letters keep the font's own widths.
        EXPECT_FLOAT_EQ(tabular->FindGlyphNoFallback('m')->AdvanceX, own->FindGlyphNoFallback('m')->AdvanceX);
    }
}

TEST_F(UiTextTest, WrappedTextIsDrawnAtTheWidthItWasMeasuredAt) {
    const std::string paragraph =
        "Supports Garmin R10, Square Golf, Rapsodo MLM2PRO, SkyTrak, Mevo+, and Bushnell Open Connect bridges.";
    const ui::FontSpec f = ui::font(11);
    const float lineH = ui::UiFonts::shared().get(f)->FontSize;
    for (float width = 90; width <= 420; width += 7) {
        ui::V text = ui::text(paragraph, f, ui::Color::white(), ui::TextOptions{true, 4});
        const ui::Size s = ui::measure(text, {width, ui::kInfinity});
        EXPECT_LE(s.w, width);
        // Laid out again at the width it asked for (as a stack places it), it keeps its lines.
        const ui::Size again = ui::measure(text, {s.w, ui::kInfinity});
        EXPECT_FLOAT_EQ(again.h, s.h) << "at width " << width;
        // Its height is whole lines with the extra spacing between them.
        const float lines = std::round((s.h + 4) / (lineH + 4));
        EXPECT_NEAR(s.h, lines * lineH + (lines - 1) * 4, 0.01f) << "at width " << width;
        if (width >= ui::textSize(paragraph, f).w) {
            EXPECT_EQ(lines, 1.0f);
        }
    }
    // A failure text longer than its line is wrapped whole, never cut.
    const std::string failure = "Open Connect listener failed: Address already in use";
    const ui::Size s = ui::measure(ui::text(failure, ui::font(11, ui::Weight::semibold), ui::Color::white(), {true, 0}),
                                   {150, ui::kInfinity});
    EXPECT_GE(s.h, 2 * ui::UiFonts::shared().get(ui::font(11, ui::Weight::semibold))->FontSize);
}

TEST_F(UiTextTest, TileTextShrinksToFitInsteadOfBeingCut) {
    auto tileText = [] {
        return ui::fitWidth(ui::hstack({ui::text("+224.7", ui::font(15, ui::Weight::heavy, true)), ui::text("yds", ui::font(9))}, 4,
                                       ui::VAlign::firstBaseline));
    };
    const ui::Size ideal = ui::measure(tileText(), {ui::kInfinity, ui::kInfinity});
    ASSERT_GT(ideal.w, 40);
    struct Case {
        float width;
        bool shrinks;
    };
    for (Case c : {Case{ideal.w + 20, false}, Case{ideal.w, false}, Case{ideal.w * 0.8f, true}, Case{ideal.w * 0.65f, true}}) {
        const ui::Size s = ui::measure(tileText(), {c.width, ui::kInfinity});
        EXPECT_LE(s.w, c.width + 0.01f) << c.width;
        if (c.shrinks) {
            EXPECT_LT(s.h, ideal.h) << c.width;
            EXPECT_GT(s.w, c.width * 0.9f) << "shrunk more than needed at " << c.width;
        } else {
            EXPECT_FLOAT_EQ(s.w, ideal.w);
            EXPECT_FLOAT_EQ(s.h, ideal.h);
        }
    }
}
