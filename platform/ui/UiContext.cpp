#include "platform/ui/UiContext.h"

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "platform/ui/UiFonts.h"

namespace ui {

UiContext::UiContext(SDL_Window* window, void* glContext) {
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
    ImGui_ImplSDL2_ProcessEvent(&event);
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
    }
}

void UiContext::beginFrame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The backend reads the pointer only while the window has keyboard focus; a pointer over an
    // unfocused window (or one without a window manager) still hovers and clicks.
    ImGuiIO& io = ImGui::GetIO();
    if (haveMouse_ && !ImGui::IsMousePosValid(&io.MousePos)) io.MousePos = ImVec2(mouseX_, mouseY_);
    // Likewise a button held down over an unfocused window stays held until its release arrives.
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
}

}  // namespace ui
