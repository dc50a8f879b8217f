#pragma once
// Cuts a TCP byte stream into consecutive JSON objects.
//
// Connectors write bare JSON objects back to back, usually with a line break after each, and a
// heartbeat and a shot often arrive in one read. The splitter follows the JSON grammar byte by byte
// without building anything. At the first byte where the object being read can no longer be valid
// JSON (a truncated message followed by the next one, a stray quote, a raw line break inside a
// string), that object is dropped and reading resumes at the next "{" after its first byte, so a
// broken message costs only itself. Bytes between objects that cannot start one are skipped. An
// object still incomplete at the end of the bytes is kept for the next call.
//
// The values returned for a stream never depend on how it was cut into calls. An object that grows
// beyond `maxValueBytes` puts the splitter into the overflowed state for good: the values completed
// before it are still returned, nothing after it is. Nesting deeper than `kMaxDepth` counts as
// broken; it keeps the cost of resuming after a broken object linear in the stream.
//
// Not thread-safe: one splitter per connection, used on one thread at a time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class OpenConnectStreamSplitter {
public:
    static constexpr std::size_t kDefaultMaxValueBytes = 256 * 1024;
    static constexpr std::size_t kMaxDepth = 32;

    explicit OpenConnectStreamSplitter(std::size_t maxValueBytes = kDefaultMaxValueBytes);

    // Told of each object and each broken one, in stream order.
    class Receiver {
    public:
        static constexpr std::string_view kEmptyObject = "{}";
        // One whole object; the text is valid only during the call.
        virtual void value(std::string_view object) = 0;
        // A broken object was dropped here.
        virtual void dropped() = 0;
        // `count` empty objects "{}" in a row, glued, the commonest junk. By default each is a value();
        // a receiver that only counts them can take the run at once.
        virtual void emptyObjects(std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) value(kEmptyObject);
        }

    protected:
        ~Receiver() = default;
    };

    // Appends `bytes` and tells `receiver` of every object they complete and every broken one, copying
    // no object that lies whole within `bytes`. Returns false once the splitter has overflowed.
    bool feed(std::string_view bytes, Receiver& receiver);

    // Appends `bytes` and adds every object they complete to `values`, in stream order. For each broken
    // object dropped, `drops` (when given) gets the size of `values` at that moment, so a caller can
    // tell what came before it. Returns false once the splitter has overflowed (then `bytes` and
    // everything later are ignored).
    bool feed(std::string_view bytes, std::vector<std::string>& values, std::vector<std::size_t>* drops = nullptr);

    bool overflowed() const { return overflowed_; }
    // Bytes held for an object that has not ended yet.
    std::size_t pendingBytes() const { return pending_.size(); }
    // Broken objects dropped so far.
    std::size_t droppedValues() const { return dropped_; }

private:
    enum class State : uint8_t {
        objectOpen,    // after "{": a key or "}"
        objectKey,     // after "," in an object: a key
        colon,         // after a key
        value,         // a value must follow
        arrayOpen,     // after "[": a value or "]"
        afterValue,    // "," or the closer of the innermost container
        string,        // inside a string (a key when inKey_)
        escape,        // after a backslash in a string
        unicode,       // inside the four hex digits of \u
        minus,         // a number's "-"
        zero,          // a number's leading "0"
        integer,       // digits of a number's integer part
        dot,           // a number's "." before its first fraction digit
        fraction,      // fraction digits
        exponent,      // "e" or "E", before a sign or digit
        exponentSign,  // the exponent's sign, before its first digit
        exponentDigits,
        literal,       // inside true, false or null
    };
    enum class Step : uint8_t { more, complete, broken };

    Step step(char c);
    bool scan(std::string_view bytes);
    void startObject();
    void resetValue();

    std::size_t maxValueBytes_;
    std::string pending_;  // the incomplete object, starting at its "{"
    std::size_t depth_ = 0;  // open containers; 0 between objects
    std::array<char, kMaxDepth> closers_{};
    State state_ = State::objectOpen;
    bool inKey_ = false;           // the string being read is a key
    uint8_t hexLeft_ = 0;          // hex digits still due in \u
    const char* literal_ = nullptr;  // rest of the literal being matched
    bool overflowed_ = false;
    std::size_t dropped_ = 0;
    Receiver* receiver_ = nullptr;  // set during feed()
};
