/*
 * The constructor swaps in a sink that copies each message under a mutex and keeps the sink it
 * replaced for the destructor to put back, so nested captures must end in reverse order. The sink
 * holds this, hence no copying.
 */
#pragma once
// Collects the log's lines ("Component: message") while it lives, then gives the log back.
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Log.h"

class LogCapture {
public:
    LogCapture() {
        previous_ = Log::setSink([this](Log::Level, std::string_view component, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(component) + ": " + std::string(message));
        });
    }
    ~LogCapture() { Log::setSink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    Log::Sink previous_;
};
