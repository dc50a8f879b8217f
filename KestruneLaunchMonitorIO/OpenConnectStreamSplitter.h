#pragma once
// Cuts a TCP byte stream into consecutive top-level JSON values.
//
// Connectors write bare JSON objects back to back, usually with a line break after each, and a
// heartbeat and a shot often arrive in one read. The splitter finds where each top-level value ends
// without parsing it: objects and arrays end at their matching closer (braces and brackets inside
// strings, and escaped quotes, are skipped), strings at their closing quote, and any other token
// (a number, a literal, stray bytes) at the next white space or the start of a new value. A raw line
// break inside a string, which JSON forbids, ends that broken value, so the message on the next line
// is read normally. White space between values is dropped. A value still incomplete at the end of the bytes is kept for the next
// call, and only bytes not seen before are scanned, so the cost is linear in the stream.
//
// The values returned for a stream never depend on how it was cut into calls. A value that grows
// beyond `maxValueBytes` puts the splitter into the overflowed state for good: the values completed
// before it are still returned, nothing after it is.
//
// Not thread-safe: one splitter per connection, used on one thread at a time.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class OpenConnectStreamSplitter {
public:
    static constexpr std::size_t kDefaultMaxValueBytes = 256 * 1024;

    explicit OpenConnectStreamSplitter(std::size_t maxValueBytes = kDefaultMaxValueBytes);

    // Appends `bytes` and adds every value they complete to `values`, in stream order. Returns false
    // once the splitter has overflowed (then `bytes` and everything later are ignored).
    bool feed(std::string_view bytes, std::vector<std::string>& values);

    bool overflowed() const { return overflowed_; }
    // Bytes held for a value that has not ended yet.
    std::size_t pendingBytes() const { return pending_.size(); }

private:
    enum class Kind { none, container, string, token };

    void finishValue(std::vector<std::string>& values);

    std::size_t maxValueBytes_;
    std::string pending_;       // the incomplete value, starting at its first byte
    Kind kind_ = Kind::none;
    std::string closers_;       // expected closers of the open objects and arrays, innermost last
    bool inString_ = false;     // inside a string within a container
    bool escaped_ = false;      // the previous string byte was a backslash
    bool overflowed_ = false;
};
