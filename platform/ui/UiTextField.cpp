/*
 * Draws a one-line ImGui text field as a view of the layout helper. measure() reports the size,
 * place() draws at the given rectangle, and ImGui writes straight into the caller's string. The
 * resize callback keeps the string's length and ImGui's buffer pointer in step during an edit.
 */
#include "platform/ui/UiTextField.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/UiFonts.h"

namespace ui {
namespace {

// Grows the std::string under ImGui's edit buffer as the user types.
int resizeCallback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<size_t>(data->BufTextLen));
        // The resize may have moved the characters to a new allocation; ImGui must go on with the
        // new address, not the old one.
        data->Buf = s->data();
    }
    return 0;
}

class TextFieldView : public View {
public:
    TextFieldView(std::string id, std::string* text, std::string placeholder, float maxWidth, FontSpec f)
        : id_(std::move(id)), text_(text), placeholder_(std::move(placeholder)), maxWidth_(maxWidth), f_(f) {
        UiFonts::shared().noteText(*text_, f_);
        UiFonts::shared().noteText(placeholder_, f_);
    }

    Size measure(Size p) override {
        const float h = UiFonts::shared().get(f_)->FontSize + 2 * kPadY;
        // An infinite or NaN offer counts as no limit and yields maxWidth_.
        const float w = std::isfinite(p.w) ? std::min(p.w, maxWidth_) : maxWidth_;
        return {w, h};
    }

    void place(const Rect& r) override {
        ImGui::PushFont(UiFonts::shared().get(f_));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 5.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, kPadY));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.11f, 0.11f, 0.12f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1, 1, 1, 0.22f));
        ImGui::SetCursorScreenPos(ImVec2(r.x, r.y));
        ImGui::SetNextItemWidth(std::max(r.w, 1.0f));
        // The buffer size counts the terminating null, hence capacity + 1. The "##" prefix keeps
        // the id out of sight.
        ImGui::InputTextWithHint(("##" + id_).c_str(), placeholder_.c_str(), text_->data(), text_->capacity() + 1,
                                 ImGuiInputTextFlags_CallbackResize, resizeCallback, text_);
        // The counts must match the pushes above, two colours and three variables, or the style
        // leaks into later widgets.
        ImGui::PopStyleColor(2);
        ImGui::PopStyleVar(3);
        ImGui::PopFont();
    }

private:
    static constexpr float kPadY = 4.0f;
    std::string id_;
    // Borrowed from the caller, never freed here.
    std::string* text_;
    std::string placeholder_;
    float maxWidth_;
    FontSpec f_;
};

}  // namespace

V textField(const std::string& id, std::string* text, const std::string& placeholder, float maxWidth, FontSpec f) {
    return V(std::make_shared<TextFieldView>(id, text, placeholder, maxWidth, f));
}

}  // namespace ui
