#include "platform/dialogs/InAppFileBrowser.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "platform/window/MainQueue.h"

namespace fs = std::filesystem;

namespace {

bool matches(const fs::path& p, const std::vector<FileType>& types) {
    if (types.empty()) return true;
    std::string ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& t : types) {
        for (const auto& e : t.extensions) {
            if (e == ext) return true;
        }
    }
    return false;
}

}  // namespace

InAppFileBrowser::InAppFileBrowser(fs::path startFolder) : folder_(std::move(startFolder)) {}

std::vector<fs::directory_entry> InAppFileBrowser::listing(const fs::path& folder, const std::vector<FileType>& types) {
    std::vector<fs::directory_entry> dirs, files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::directory_entry& e = *it;
        if (e.path().filename().string().rfind('.', 0) == 0) continue;  // hidden
        std::error_code sec;
        if (e.is_directory(sec)) {
            dirs.push_back(e);
        } else if (matches(e.path(), types)) {
            files.push_back(e);
        }
    }
    auto byName = [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path().filename() < b.path().filename(); };
    std::sort(dirs.begin(), dirs.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    dirs.insert(dirs.end(), files.begin(), files.end());
    return dirs;
}

void InAppFileBrowser::choose(const FilePanelRequest& request, Done done) {
    if (open_) {
        MainQueue::shared().post([done] { done(std::nullopt); });
        return;
    }
    request_ = request;
    done_ = std::move(done);
    std::memset(name_, 0, sizeof name_);
    std::strncpy(name_, request.suggestedName.c_str(), sizeof name_ - 1);
    selected_.clear();
    open_ = true;
}

void InAppFileBrowser::finish(std::optional<fs::path> chosen) {
    open_ = false;
    Done done = std::move(done_);
    done_ = nullptr;
    // Answer after the frame, as a native dialog would.
    MainQueue::shared().post([done, chosen] {
        if (done) done(chosen);
    });
}

void InAppFileBrowser::drawFrame() {
    if (!open_) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(560, 420), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 12));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
    if (!ImGui::IsPopupOpen("##filebrowser")) ImGui::OpenPopup("##filebrowser");
    if (ImGui::BeginPopupModal("##filebrowser", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize)) {
        ImGui::TextUnformatted(request_.title.c_str());
        ImGui::Separator();
        ImGui::TextDisabled("%s", folder_.string().c_str());
        if (ImGui::Button("Up") && folder_.has_parent_path()) folder_ = folder_.parent_path();
        ImGui::BeginChild("##entries", ImVec2(0, 270), true);
        for (const auto& e : listing(folder_, request_.types)) {
            std::error_code ec;
            const bool isDir = e.is_directory(ec);
            std::string name = e.path().filename().string() + (isDir ? "/" : "");
            if (ImGui::Selectable(name.c_str(), selected_ == name, ImGuiSelectableFlags_AllowDoubleClick)) {
                if (isDir && ImGui::IsMouseDoubleClicked(0)) {
                    folder_ = e.path();
                    selected_.clear();
                } else if (!isDir) {
                    selected_ = name;
                    std::strncpy(name_, name.c_str(), sizeof name_ - 1);
                    if (request_.kind == FilePanelRequest::Kind::open && ImGui::IsMouseDoubleClicked(0)) {
                        ImGui::EndChild();
                        finish(folder_ / name);
                        ImGui::CloseCurrentPopup();
                        ImGui::EndPopup();
                        ImGui::PopStyleVar(2);
                        return;
                    }
                }
            }
        }
        ImGui::EndChild();
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##name", name_, sizeof name_);
        const bool haveName = name_[0] != '\0';
        if (ImGui::Button(request_.kind == FilePanelRequest::Kind::save ? "Save" : "Open") && haveName) {
            fs::path chosen = folder_ / name_;
            ImGui::CloseCurrentPopup();
            finish(chosen);
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) {
            ImGui::CloseCurrentPopup();
            finish(std::nullopt);
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar(2);
}
