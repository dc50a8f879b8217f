/*
 * Draws a modal file panel with ImGui and turns clicks, typed names and keys into one answer for
 * the caller. choose stores the request and lists the start folder; drawFrame then shows that
 * state each frame and passes input to select, activate, accept and cancel. accept either enters a
 * folder, sets a problem text, asks about overwriting, or ends in finish, which queues the
 * callback on the main queue. Since these calls can close the panel or replace its lists in the
 * middle of a frame, drawFrame works on copies and tests open_ again after them.
 */
#include "platform/dialogs/InAppFileBrowser.h"

#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/core/Log.h"
#include "platform/core/Utf8Text.h"
#include "platform/ui/UiFonts.h"
#include "platform/window/MainQueue.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPopupId = "##filebrowser";
constexpr float kPanelWidth = 720;
constexpr float kPlacesWidth = 160;
constexpr float kListHeight = 270;

// Tells whether a file belongs in the list; a request without types takes everything. Only the
// file's extension is lower-cased, so the request's extensions must already be lower case:
// "Clip.MP4" matches "mp4", not "MP4".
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

bool isFolder(const fs::path& p) {
    std::error_code ec;
    // The error_code overload does not throw: a missing or unreadable path simply counts as no
    // folder.
    return fs::is_directory(p, ec);
}

// The window's dark palette: deep green-black panels, white text, the emerald accent for what is
// selected.
struct DarkTheme {
    // The constructor pushes the styles and the destructor pops them, so a local of this type
    // keeps ImGui's style stacks balanced on every return path.
    DarkTheme() {
        const ImVec4 accent(0.18f, 0.88f, 0.58f, 1.0f);
        auto accentAt = [&](float a) { return ImVec4(accent.x, accent.y, accent.z, a); };
        auto white = [](float a) { return ImVec4(1, 1, 1, a); };
        push(ImGuiCol_PopupBg, ImVec4(0.048f, 0.075f, 0.07f, 1.0f));
        push(ImGuiCol_ChildBg, ImVec4(0.035f, 0.055f, 0.052f, 1.0f));
        push(ImGuiCol_Border, white(0.08f));
        push(ImGuiCol_Text, white(1.0f));
        push(ImGuiCol_TextDisabled, white(0.55f));
        push(ImGuiCol_FrameBg, white(0.07f));
        push(ImGuiCol_FrameBgHovered, white(0.10f));
        push(ImGuiCol_FrameBgActive, white(0.12f));
        push(ImGuiCol_Button, white(0.09f));
        push(ImGuiCol_ButtonHovered, white(0.14f));
        push(ImGuiCol_ButtonActive, white(0.05f));
        push(ImGuiCol_Header, accentAt(0.26f));
        push(ImGuiCol_HeaderHovered, accentAt(0.14f));
        push(ImGuiCol_HeaderActive, accentAt(0.32f));
        push(ImGuiCol_TextSelectedBg, accentAt(0.35f));
        push(ImGuiCol_NavHighlight, accentAt(0.8f));
        push(ImGuiCol_ScrollbarBg, ImVec4(0, 0, 0, 0));
        push(ImGuiCol_ScrollbarGrab, white(0.18f));
        push(ImGuiCol_ScrollbarGrabHovered, white(0.26f));
        push(ImGuiCol_ScrollbarGrabActive, white(0.32f));
        push(ImGuiCol_Separator, white(0.08f));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 14));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 7));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 6));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 7.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 10.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
    }
    ~DarkTheme() {
        // Must equal the number of PushStyleVar calls in the constructor; colours are counted by
        // push instead.
        ImGui::PopStyleVar(7);
        ImGui::PopStyleColor(colours);
    }
    void push(ImGuiCol which, ImVec4 c) {
        ImGui::PushStyleColor(which, c);
        ++colours;
    }
    int colours = 0;
};

// The accept button in the accent colour with black text, as the window's primary actions.
bool primaryButton(const char* label) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.18f, 0.88f, 0.58f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.24f, 0.94f, 0.64f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.12f, 0.62f, 0.42f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
    const bool pressed = ImGui::Button(label, ImVec2(96, 0));
    ImGui::PopStyleColor(4);
    return pressed;
}

// A name from the file system as the panel shows it: readable UTF-8 without control characters.
std::string shown(const fs::path& p) { return Utf8Text::displayName(p.string(), 4096); }

// The panel draws in the UI's default font; its texts' characters are added to the atlas before
// the next frame.
void note(const std::string& text) { ui::UiFonts::shared().noteText(text); }

// A selectable row showing `label` as it is: a name may hold "##" or "%", which ImGui would read
// as an id or a format.
bool labelledSelectable(const std::string& label, bool selected, ImGuiSelectableFlags flags) {
    // Draws an unlabelled selectable, then moves back to the same x and writes the text over it.
    // As the rows share the id "##row", callers must wrap each row in its own PushID.
    const float x = ImGui::GetCursorPosX();
    const bool clicked = ImGui::Selectable("##row", selected, flags);
    ImGui::SameLine(x);
    ImGui::TextUnformatted(label.c_str());
    return clicked;
}

bool keyPressed(ImGuiKey key) {
    const int index = ImGui::GetKeyIndex(key);
    // The false turns off key repeat, so a held Escape cannot dismiss the overwrite question and
    // then the panel as well.
    return index >= 0 && ImGui::IsKeyPressed(index, false);
}

}  // namespace

InAppFileBrowser::InAppFileBrowser(std::shared_ptr<FilePanelFolders> folders) : folders_(std::move(folders)) {}

// The given folder ranks above the user folders but below a folder remembered for the same types,
// so later panels may open elsewhere.
InAppFileBrowser::InAppFileBrowser(fs::path startFolder)
    : folders_(std::make_shared<FilePanelFolders>(UserFolders::Environment::current(), "/proc/self/mounts", startFolder)),
      folder_(std::move(startFolder)) {}

// Folders come first, then matching files, each group sorted by name with capitals before small
// letters ("Zoo" before "apple"). A read error ends the loop and keeps what was found so far;
// emptyFolderNote explains the case where that is nothing.
std::vector<fs::directory_entry> InAppFileBrowser::listing(const fs::path& folder, const std::vector<FileType>& types) {
    std::vector<fs::directory_entry> dirs, files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::directory_entry& e = *it;
        if (e.path().filename().string().rfind('.', 0) == 0) continue;  // hidden
        // A separate error code, so one entry that cannot be examined does not end the whole loop
        // through ec.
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

// Explains why listing came back empty by scanning the folder again and counting what was left
// out. The tests must stay in step with listing, or the note would contradict the list.
std::string InAppFileBrowser::emptyFolderNote(const fs::path& folder, const std::vector<FileType>& types) {
    size_t hidden = 0, other = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        Log::warning("InAppFileBrowser", "cannot list " + folder.string() + ": " + ec.message());
        return "This folder cannot be read: " + ec.message() + ".";
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().filename().string().rfind('.', 0) == 0) {
            ++hidden;
            continue;
        }
        std::error_code sec;
        // Something listable turned up, so the folder changed since it was listed and no note
        // would be true.
        if (it->is_directory(sec) || matches(it->path(), types)) return {};
        ++other;
    }
    // A failed increment also makes the iterator equal to end, so the error has to be tested after
    // the loop; otherwise a partly read folder could be reported as empty.
    if (ec) {
        Log::warning("InAppFileBrowser", "cannot list all of " + folder.string() + ": " + ec.message());
        return "This folder cannot be read: " + ec.message() + ".";
    }
    if (other == 0 && hidden == 0) return "This folder is empty.";
    if (other == 0) return "This folder holds only hidden items.";
    std::string kinds;
    // Reached only when a file was refused, which needs at least one type. Descriptions "JSON" and
    // "Text" give "No folders here, and no JSON or Text files."
    for (size_t i = 0; i < types.size(); ++i) kinds += (i == 0 ? "" : " or ") + types[i].description;
    return "No folders here, and no " + kinds + " files.";
}

std::string InAppFileBrowser::overwriteQuestion(const fs::path& existing) {
    // The escapes are the UTF-8 bytes of the curly quotation marks U+201C and U+201D.
    return "A file named \xE2\x80\x9C" + existing.filename().string() + "\xE2\x80\x9D already exists. Do you want to replace it?";
}

void InAppFileBrowser::choose(const FilePanelRequest& request, Done done) {
    if (open_) {
        // Posted rather than called, so the caller gets its answer after choose has returned, as
        // with a real panel. The panel already open keeps its own request and callback.
        MainQueue::shared().post([done] { done(std::nullopt); });
        return;
    }
    request_ = request;
    done_ = std::move(done);
    name_ = request.suggestedName;
    // Kept apart from name_ so that accept can put a file name back after the field was used to
    // type a folder.
    lastFileName_ = request.suggestedName;
    pendingOverwrite_.reset();
    problem_.clear();
    places_ = folders_->places();
    note(request.title);
    note(request.suggestedName);
    for (const FilePlace& p : places_) note(shown(p.name));
    // Needs request_ set first, because the listing filters by its types.
    enterFolder(folders_->startFolder(request));
    open_ = true;
    focusName_ = true;
}

void InAppFileBrowser::enterPlace(const FilePlace& place) {
    problem_.clear();
    // The places were collected when the panel opened, so a volume may have been unmounted since.
    // The current folder then stays as it is and only the problem text changes.
    if (!isFolder(place.path)) {
        problem_ = "The folder \xE2\x80\x9C" + shown(place.path) + "\xE2\x80\x9D is not there any more.";
        note(problem_);
        return;
    }
    enterFolder(place.path);
}

void InAppFileBrowser::enterFolder(const fs::path& folder) {
    // The argument may refer to *selected_, which is reset below, so it is read here once and
    // folder_ is used from then on.
    folder_ = folder.lexically_normal();
    // Normalizing "/home/a/.." gives "/home/", whose parent path is "/home", so Up would seem to
    // do nothing and the matching place would not be highlighted. The root "/" has no relative
    // part and keeps its slash.
    if (folder_.has_relative_path() && folder_.filename().empty()) folder_ = folder_.parent_path();  // no trailing slash
    entries_ = listing(folder_, request_.types);
    emptyNote_ = entries_.empty() ? emptyFolderNote(folder_, request_.types) : std::string();
    note(shown(folder_));
    note(emptyNote_);
    for (const auto& e : entries_) note(shown(e.path().filename()));
    // The old selection belongs to the list just replaced. name_ is left alone, so a name typed
    // for saving survives browsing.
    selected_.reset();
    selectedIsFolder_ = false;
    selectionIsCurrent_ = false;
    scrollToTop_ = true;
}

// Turns the field's text into a path: "~" and "~/x" start at HOME (or "/" when it is unset), a
// leading slash is absolute, and the rest is relative to the shown folder. In "/home/a",
// "../b.json" becomes "/home/b.json", while "~bob" is just a name.
fs::path InAppFileBrowser::resolve(const std::string& typed) const {
    fs::path p;
    if (typed == "~" || typed.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        p = fs::path(home ? home : "/") / typed.substr(typed.size() > 1 ? 2 : 1);
    } else if (!typed.empty() && typed[0] == '/') {
        p = typed;
    } else {
        p = folder_ / typed;
    }
    return p.lexically_normal();
}

void InAppFileBrowser::setName(std::string name) {
    name_ = std::move(name);
    // From here accept goes by the typed text, even if a folder is still highlighted in the list.
    selectionIsCurrent_ = false;
    problem_.clear();
}

void InAppFileBrowser::select(const fs::directory_entry& entry) {
    selected_ = entry.path();
    selectedIsFolder_ = isFolder(entry.path());
    selectionIsCurrent_ = true;
    problem_.clear();
    // Only a file fills the name field; picking a folder must not wipe the name a save is about to
    // use.
    if (!selectedIsFolder_) {
        name_ = entry.path().filename().string();
        lastFileName_ = name_;
    }
}

void InAppFileBrowser::activate(const fs::directory_entry& entry) {
    select(entry);
    if (selectedIsFolder_) {
        enterFolder(entry.path());
    } else {
        // Goes through accept rather than finish, so double-clicking an existing file in a save
        // panel still asks before replacing it.
        accept();
    }
}

// The single path for the button, Enter and double-click. The order of the tests matters: a
// pending question is answered first, then a folder picked in the list is entered, and only then
// is the name field resolved.
void InAppFileBrowser::accept() {
    if (!open_) return;
    problem_.clear();
    if (pendingOverwrite_) {
        answerOverwrite(true);
        return;
    }
    // A folder picked in the list is entered, whatever the name field holds.
    if (selectionIsCurrent_ && selectedIsFolder_ && selected_) {
        enterFolder(*selected_);
        return;
    }
    if (name_.empty()) return;
    const fs::path target = resolve(name_);
    if (isFolder(target)) {
        enterFolder(target);
        // The field held a folder, which is now shown. A save gets back the suggested name or the
        // last file picked in the list: typing "/tmp" over "report.json" enters /tmp with
        // "report.json" in the field again.
        name_ = request_.kind == FilePanelRequest::Kind::save ? lastFileName_ : std::string();
        return;
    }
    std::error_code ec;
    if (request_.kind == FilePanelRequest::Kind::open) {
        // Folders were handled above, so this refuses missing paths and special files such as
        // devices. An error while looking counts as missing.
        if (!fs::is_regular_file(target, ec)) {
            problem_ = "No file named \xE2\x80\x9C" + target.filename().string() + "\xE2\x80\x9D in \xE2\x80\x9C" +
                       target.parent_path().string() + "\xE2\x80\x9D.";
            return;
        }
        finish(target);
        return;
    }
    // Folders are not created for a save; the parent must already be there.
    if (!isFolder(target.parent_path())) {
        problem_ = "The folder \xE2\x80\x9C" + target.parent_path().string() + "\xE2\x80\x9D does not exist.";
        return;
    }
    if (fs::exists(target, ec)) {
        // The panel stays open with the target held here until answerOverwrite or cancel settles
        // it.
        pendingOverwrite_ = target;
        return;
    }
    finish(target);
}

void InAppFileBrowser::answerOverwrite(bool replace) {
    if (!pendingOverwrite_) return;
    // Copied before the reset, which destroys the stored path. On a refusal the panel stays open
    // with the name ready to edit.
    const fs::path target = *pendingOverwrite_;
    pendingOverwrite_.reset();
    if (replace) finish(target);
}

void InAppFileBrowser::cancel() {
    if (!open_) return;
    // Cancelling takes two steps: the first withdraws the question, the next closes the panel with
    // no answer.
    if (pendingOverwrite_) {
        pendingOverwrite_.reset();
        return;
    }
    finish(std::nullopt);
}

// Ends the request with a path, or with nothing on cancel. The folder is remembered while request_
// still describes this panel, and open_ is cleared before the callback runs, so the callback may
// open another panel.
void InAppFileBrowser::finish(std::optional<fs::path> chosen) {
    if (chosen) folders_->remember(request_, *chosen);
    open_ = false;
    pendingOverwrite_.reset();
    // Moved out of the member so the queued answer owns it; a new choose may fill done_ before the
    // queue runs.
    Done done = std::move(done_);
    done_ = nullptr;
    // Answer after the frame, as a native dialog would.
    MainQueue::shared().post([done, chosen] {
        if (done) done(chosen);
    });
}

// Call only while pendingOverwrite_ is set. The text is drawn before the buttons because either
// button clears it.
void InAppFileBrowser::drawOverwriteQuestion() {
    ImGui::PushTextWrapPos(ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX());
    ImGui::TextUnformatted(overwriteQuestion(*pendingOverwrite_).c_str());
    ImGui::TextDisabled("Replacing it will overwrite its contents.");
    ImGui::PopTextWrapPos();
    if (primaryButton("Replace")) answerOverwrite(true);
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(96, 0))) answerOverwrite(false);
}

void InAppFileBrowser::drawFrame() {
    // popupOpen_ keeps this running when the panel was ended outside drawing, so that ImGui's
    // popup is closed too.
    if (!open_ && !popupOpen_) return;
    DarkTheme theme;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(kPanelWidth, 460), ImGuiCond_Always);
    // choose only changes fields; the popup is opened here because ImGui needs OpenPopup and
    // BeginPopupModal inside the frame and at the same id level.
    if (open_ && !ImGui::IsPopupOpen(kPopupId)) ImGui::OpenPopup(kPopupId);
    // EndPopup must not be called when this returns false, hence the early return.
    if (!ImGui::BeginPopupModal(kPopupId, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) {
        popupOpen_ = false;
        return;
    }
    popupOpen_ = true;
    if (open_) {
        const bool save = request_.kind == FilePanelRequest::Kind::save;
        note(problem_);
        note(name_);
        ImGui::TextUnformatted(request_.title.c_str());
        ImGui::Separator();
        // The root is its own parent path, so it needs its own test. Entering a folder here is
        // fine because neither list has been drawn yet in this frame.
        if (ImGui::Button("Up") && folder_.has_parent_path() && folder_ != folder_.root_path()) enterFolder(folder_.parent_path());
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextDisabled("%s", shown(folder_).c_str());

        // Acted on after drawing: entering a folder replaces the lists being drawn.
        std::optional<FilePlace> placeClicked;
        ImGui::BeginChild("##places", ImVec2(kPlacesWidth, kListHeight), true);
        for (size_t i = 0; i < places_.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (labelledSelectable(shown(places_[i].name), folder_ == places_[i].path, 0)) placeClicked = places_[i];
            ImGui::PopID();
        }
        ImGui::EndChild();
        ImGui::SameLine();

        ImGui::BeginChild("##entries", ImVec2(0, kListHeight), true);
        // Runs inside the child window, since SetScrollY acts on the current window, and once per
        // folder entered, so the user can scroll afterwards.
        if (scrollToTop_) {
            ImGui::SetScrollY(0.0f);
            scrollToTop_ = false;
        }
        // A copy of the entry, because activate can replace entries_ while using it.
        std::optional<fs::directory_entry> clicked;
        bool doubleClicked = false;
        if (entries_.empty()) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextDisabled("%s", emptyNote_.c_str());
            ImGui::PopTextWrapPos();
        }
        for (size_t i = 0; i < entries_.size(); ++i) {
            const auto& e = entries_[i];
            const bool folder = isFolder(e.path());
            ImGui::PushID(static_cast<int>(i));
            if (labelledSelectable(shown(e.path().filename()) + (folder ? "/" : ""), selected_ && *selected_ == e.path(),
                                   ImGuiSelectableFlags_AllowDoubleClick)) {
                clicked = e;
                // The first click of a double-click has already selected the row in an earlier
                // frame; the second then activates it.
                doubleClicked = ImGui::IsMouseDoubleClicked(0);
            }
            ImGui::PopID();
        }
        ImGui::EndChild();
        if (placeClicked) enterPlace(*placeClicked);
        if (clicked) {
            if (doubleClicked) {
                activate(*clicked);
            } else {
                select(*clicked);
            }
        }

        if (!problem_.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.584f, 0.0f, 1.0f));
            ImGui::TextWrapped("%s", problem_.c_str());
            ImGui::PopStyleColor();
        }

        bool enteredInField = false;
        // open_ is tested again because a double-click on a file may have finished the panel just
        // above.
        if (open_ && pendingOverwrite_) {
            drawOverwriteQuestion();
        } else if (open_) {
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(save ? "Name" : "Location");
            ImGui::SameLine();
            ImGui::SetNextItemWidth(-1);
            if (focusName_) {
                // Gives the keyboard to the next item, so nothing may be drawn between this and
                // the field.
                ImGui::SetKeyboardFocusHere();
                focusName_ = false;
            }
            char buffer[1024];
            std::strncpy(buffer, name_.c_str(), sizeof buffer - 1);
            // strncpy writes no terminator when the name fills the buffer. Names are shown up to
            // 1023 bytes, and name_ keeps its full length until the field is edited or Enter is
            // pressed.
            buffer[sizeof buffer - 1] = '\0';
            const bool entered = ImGui::InputText("##name", buffer, sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue);
            // Only a real edit goes through setName; calling it each frame would drop the list
            // selection as soon as it was made.
            if (ImGui::IsItemEdited()) setName(buffer);
            if (entered) {
                // Stops the key test at the end from seeing the same press of Enter. Without it,
                // an Enter that raises the overwrite question could also answer it, replacing the
                // file before the question was ever shown.
                enteredInField = true;
                name_ = buffer;
                accept();
                focusName_ = open_;  // keep typing after entering a folder
            }
            if (open_) {
                if (primaryButton(save ? "Save" : "Open")) accept();
                ImGui::SameLine();
                if (ImGui::Button("Cancel", ImVec2(96, 0))) cancel();
            }
        }
        if (open_ && keyPressed(ImGuiKey_Escape)) cancel();
        // Enter after a click in the list (the field no longer has the keyboard) opens the
        // selection; with the question asked, it replaces.
        if (open_ && !enteredInField && !ImGui::IsAnyItemActive() && keyPressed(ImGuiKey_Enter) &&
            (selectionIsCurrent_ || pendingOverwrite_)) {
            accept();
        }
    }
    // Closes the popup in the frame that ended the request; CloseCurrentPopup works only between
    // BeginPopupModal and EndPopup.
    if (!open_) {
        ImGui::CloseCurrentPopup();
        popupOpen_ = false;
    }
    ImGui::EndPopup();
}
