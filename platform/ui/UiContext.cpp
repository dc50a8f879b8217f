#include "platform/ui/UiContext.h"

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "platform/ui/UiFonts.h"

#include <algorithm>
#include <cfloat>
#include <vector>

namespace ui {

struct UiContext::KeyLatch {
    std::vector<SDL_Scancode> pressedSinceFrame;
    std::vector<SDL_Event> deferredUps;
};

UiContext::UiContext(SDL_Window* window, void* glContext) : keys_(std::make_unique<KeyLatch>()) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the window's state is saved
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowBorderSize = 0;
    style.WindowPadding = ImVec2(0, 0);
    style.ItemSpacing = ImVec2(0, 0);
    style.ScrollbarRounding = 3;
    style.Colors[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    // The window dims itself behind modal panels (ui::dimWindow); ImGui's own veil would brighten it.
    style.Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0);
    UiFonts::shared().build(1.0f);
    ImGui_ImplSDL2_InitForOpenGL(window, glContext);
    ImGui_ImplOpenGL3_Init("#version 330 core");
}

UiContext::~UiContext() {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
}

void UiContext::processEvent(const SDL_Event& event) {
    // A key pressed and released between two frames would never be seen down: its release waits
    // until a frame has seen the press.
    if (event.type == SDL_KEYUP) {
        const auto code = event.key.keysym.scancode;
        if (std::find(keys_->pressedSinceFrame.begin(), keys_->pressedSinceFrame.end(), code) != keys_->pressedSinceFrame.end()) {
            keys_->deferredUps.push_back(event);
            return;
        }
    } else if (event.type == SDL_KEYDOWN) {
        keys_->pressedSinceFrame.push_back(event.key.keysym.scancode);
    } else if (event.type == SDL_TEXTINPUT) {
        // Typed characters are drawn by the next frame, most likely in a field's font.
        UiFonts::shared().noteText(event.text.text, font(11));
        UiFonts::shared().noteText(event.text.text, font(13));
    }
    ImGui_ImplSDL2_ProcessEvent(&event);
    // The pointer as SDL's events give it, relative to the window. The backend would take the
    // pointer's screen position less the window's position, both as SDL last cached them, which go
    // stale when the window moves without a window manager or the pointer is warped.
    if (event.type == SDL_MOUSEMOTION) {
        haveMouse_ = true;
        mouseX_ = static_cast<float>(event.motion.x);
        mouseY_ = static_cast<float>(event.motion.y);
    } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_LEAVE) {
        haveMouse_ = false;
    } else if ((event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) && event.button.button >= 1 &&
               event.button.button <= 3) {
        static constexpr int kImGuiButton[] = {0, 0, 2, 1};  // SDL left, middle, right -> ImGui 0, 2, 1
        held_[kImGuiButton[event.button.button]] = event.type == SDL_MOUSEBUTTONDOWN;
        haveMouse_ = true;
        mouseX_ = static_cast<float>(event.button.x);
        mouseY_ = static_cast<float>(event.button.y);
    }
}

void UiContext::beginFrame() {
    // Glyphs that texts brought in since the last frame need are added to the atlas first.
    if (UiFonts::shared().rebuildIfNeeded()) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = haveMouse_ ? ImVec2(mouseX_, mouseY_) : ImVec2(-FLT_MAX, -FLT_MAX);
    // The backend reads the buttons only while the window has keyboard focus; a button held down
    // over an unfocused window (or one without a window manager) stays held until its release.
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = io.MouseDown[b] || held_[b];
    ImGui::NewFrame();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
    frameOpen_ = true;
}

void UiContext::endFrame() {
    if (!frameOpen_) return;
    ImGui::End();
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    frameOpen_ = false;
    // This frame saw the keys pressed before it; their releases count from the next one.
    keys_->pressedSinceFrame.clear();
    std::vector<SDL_Event> keyUps;
    keyUps.swap(keys_->deferredUps);
    for (const SDL_Event& e : keyUps) ImGui_ImplSDL2_ProcessEvent(&e);
}

}  // namespace ui
