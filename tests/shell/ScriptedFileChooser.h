#pragma once
// A chooser that answers every panel at once with the next scripted path (or a cancel), and keeps
// the requests it was shown.
#include <deque>
#include <optional>
#include <vector>

#include "platform/dialogs/FileChooser.h"

class ScriptedFileChooser : public FileChooser {
public:
    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<FilePanelRequest> requests;

    void choose(const FilePanelRequest& request, Done done) override {
        requests.push_back(request);
        std::optional<std::filesystem::path> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        done(answer);
    }
    bool isOpen() const override { return false; }
};
