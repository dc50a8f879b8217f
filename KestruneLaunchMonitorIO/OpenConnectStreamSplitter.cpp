#include "KestruneLaunchMonitorIO/OpenConnectStreamSplitter.h"

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

bool startsValue(char c) { return c == '{' || c == '[' || c == '"'; }

}  // namespace

OpenConnectStreamSplitter::OpenConnectStreamSplitter(std::size_t maxValueBytes) : maxValueBytes_(maxValueBytes) {}

void OpenConnectStreamSplitter::finishValue(std::vector<std::string>& values) {
    values.push_back(std::move(pending_));
    pending_.clear();
    kind_ = Kind::none;
    closers_.clear();
    inString_ = false;
    escaped_ = false;
}

bool OpenConnectStreamSplitter::feed(std::string_view bytes, std::vector<std::string>& values) {
    if (overflowed_) return false;
    // Bytes of the current value are copied in runs: [runStart, i) belongs to it but is not in pending_ yet.
    std::size_t runStart = 0;
    std::size_t i = 0;
    auto overLimit = [&](std::size_t end) { return pending_.size() + (end - runStart) > maxValueBytes_; };
    auto complete = [&](std::size_t end) {
        pending_.append(bytes.substr(runStart, end - runStart));
        finishValue(values);
    };
    while (i < bytes.size()) {
        const char c = bytes[i];
        switch (kind_) {
            case Kind::none:
                if (isJsonSpace(c)) {
                    ++i;
                    continue;
                }
                runStart = i;
                if (c == '{' || c == '[') {
                    kind_ = Kind::container;
                    closers_.push_back(c == '{' ? '}' : ']');
                } else if (c == '"') {
                    kind_ = Kind::string;
                } else {
                    kind_ = Kind::token;
                }
                break;
            case Kind::container:
                if (inString_ && isLineBreak(c)) {
                    // JSON strings cannot hold a raw line break: the value is broken, and since
                    // connectors end each message with one, the next message starts after it.
                    complete(i);
                    continue;
                }
                if (inString_) {
                    if (escaped_) {
                        escaped_ = false;
                    } else if (c == '\\') {
                        escaped_ = true;
                    } else if (c == '"') {
                        inString_ = false;
                    }
                } else if (c == '"') {
                    inString_ = true;
                } else if (c == '{') {
                    closers_.push_back('}');
                } else if (c == '[') {
                    closers_.push_back(']');
                } else if (c == '}' || c == ']') {
                    // A closer that does not match ends the value too: it cannot decode, and the
                    // stream resynchronises at once instead of swallowing the messages behind it.
                    const bool matches = closers_.back() == c;
                    if (matches) closers_.pop_back();
                    if (!matches || closers_.empty()) {
                        if (overLimit(i + 1)) break;
                        complete(i + 1);
                        ++i;
                        continue;
                    }
                }
                break;
            case Kind::string:
                if (isLineBreak(c)) {
                    complete(i);
                    continue;
                }
                if (escaped_) {
                    escaped_ = false;
                } else if (c == '\\') {
                    escaped_ = true;
                } else if (c == '"') {
                    if (overLimit(i + 1)) break;
                    complete(i + 1);
                    ++i;
                    continue;
                }
                break;
            case Kind::token:
                if (isJsonSpace(c) || startsValue(c)) {
                    complete(i);
                    continue;  // this byte is looked at again as the start of what follows
                }
                break;
        }
        ++i;
        if (overLimit(i)) {
            overflowed_ = true;
            pending_.clear();
            pending_.shrink_to_fit();
            return false;
        }
    }
    if (kind_ != Kind::none) pending_.append(bytes.substr(runStart));
    return true;
}
