/*
 * Finds where each JSON object in a chunked byte stream begins and ends, and hands it to a
 * receiver. feed() lends the receiver to scan(), which skips gaps and string content itself and
 * asks step() about the other bytes of an object. A depth_ of 0 means between objects; above 0,
 * state_, closers_ and the smaller fields hold the exact grammar position, so a chunk may end
 * anywhere, even inside an escape. pending_ holds the object's bytes from earlier calls, and the
 * run from runStart to i holds those of the current one; the size limit applies to their sum.
 */
#include "KestruneLaunchMonitorIO/OpenConnectStreamSplitter.h"

#include <cstring>

namespace {

// The four white space characters JSON allows; std::isspace would also let through form feeds and
// vertical tabs.
bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A byte that a string may hold as it is (JSON forbids raw control characters, line breaks among them).
bool isPlainStringByte(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }

}  // namespace

OpenConnectStreamSplitter::OpenConnectStreamSplitter(std::size_t maxValueBytes) : maxValueBytes_(maxValueBytes) {}

// Called for a "{" that scan() consumes itself, so step() first sees the byte after it.
void OpenConnectStreamSplitter::startObject() {
    depth_ = 1;
    closers_[0] = '}';
    state_ = State::objectOpen;
}

// A depth_ of 0 sends scan() back to searching for a "{". pending_ is left alone, so callers clear
// it themselves.
void OpenConnectStreamSplitter::resetValue() {
    depth_ = 0;
    state_ = State::objectOpen;
}

// Inlined into the scanning loop: it runs once for every byte outside string runs.
[[gnu::always_inline]] inline OpenConnectStreamSplitter::Step OpenConnectStreamSplitter::step(char c) {
    auto open = [&](char closer, State next) {
        // closers_ has one slot per level, the outermost object included, so the 33rd open
        // container is refused before it would write past the end.
        if (depth_ == kMaxDepth) return Step::broken;
        closers_[depth_++] = closer;
        state_ = next;
        return Step::more;
    };
    auto close = [&](char closer) {
        // The closer must match the innermost container: in {"a":[1} the top entry is "]", so the
        // "}" breaks the object.
        if (closers_[depth_ - 1] != closer) return Step::broken;
        if (--depth_ == 0) return Step::complete;
        state_ = State::afterValue;
        return Step::more;
    };
    auto number = [&](State next) {
        state_ = next;
        return Step::more;
    };
    // Returning consumes c. Continuing does not: a number ends only at the byte after it, so that
    // byte is tried again as State::afterValue, which returns in every case.
    for (;;) {
        switch (state_) {
            case State::objectOpen:
                if (isJsonSpace(c)) return Step::more;
                if (c == '}') return close('}');
                [[fallthrough]];
            // Reached after a comma, where "}" is not accepted, so {"a":1,} is broken while {} and
            // { } are complete.
            case State::objectKey:
                if (isJsonSpace(c)) return Step::more;
                if (c != '"') return Step::broken;
                inKey_ = true;
                state_ = State::string;
                return Step::more;
            case State::colon:
                if (isJsonSpace(c)) return Step::more;
                if (c != ':') return Step::broken;
                state_ = State::value;
                return Step::more;
            // White space falls through and returns without changing the state, so "]" is still
            // accepted after "[ ". After a comma the state is value instead, which refuses "]".
            case State::arrayOpen:
                if (c == ']') return close(']');
                [[fallthrough]];
            case State::value:
                switch (c) {
                    case ' ':
                    case '\n':
                    case '\r':
                    case '\t':
                        return Step::more;
                    case '{':
                        return open('}', State::objectOpen);
                    case '[':
                        return open(']', State::arrayOpen);
                    case '"':
                        inKey_ = false;
                        state_ = State::string;
                        return Step::more;
                    case '-':
                        return number(State::minus);
                    case '0':
                        return number(State::zero);
                    case 't':
                        // The first letter is already consumed, so only the remainder is left to
                        // match.
                        literal_ = "rue";
                        return number(State::literal);
                    case 'f':
                        literal_ = "alse";
                        return number(State::literal);
                    case 'n':
                        literal_ = "ull";
                        return number(State::literal);
                    default:
                        return isDigit(c) ? number(State::integer) : Step::broken;
                }
            case State::afterValue:
                if (isJsonSpace(c)) return Step::more;
                if (c == ',') {
                    // The innermost closer tells objects from arrays: a key must follow the comma
                    // in the former, a value in the latter.
                    state_ = closers_[depth_ - 1] == '}' ? State::objectKey : State::value;
                    return Step::more;
                }
                if (c == '}' || c == ']') return close(c);
                return Step::broken;
            case State::string:
                if (c == '"') {
                    // Key and value strings share the string states; inKey_, set at the opening
                    // quote, decides what may follow the closing one.
                    state_ = inKey_ ? State::colon : State::afterValue;
                    return Step::more;
                }
                if (c == '\\') {
                    state_ = State::escape;
                    return Step::more;
                }
                return isPlainStringByte(c) ? Step::more : Step::broken;
            case State::escape:
                if (c == 'u') {
                    hexLeft_ = 4;
                    state_ = State::unicode;
                    return Step::more;
                }
                // strchr also finds the string's own terminator, so a zero byte needs its own test
                // to be refused.
                if (std::strchr("\"\\/bfnrt", c) == nullptr || c == '\0') return Step::broken;
                state_ = State::string;
                return Step::more;
            case State::unicode:
                if (!isHexDigit(c)) return Step::broken;
                if (--hexLeft_ == 0) state_ = State::string;
                return Step::more;
            case State::minus:
                if (c == '0') return number(State::zero);
                return isDigit(c) ? number(State::integer) : Step::broken;
            case State::zero:
                if (isDigit(c)) return Step::broken;  // no leading zeros
                [[fallthrough]];
            // Digits stay here, and a byte that is neither digit nor "." falls through to the
            // exponent and end tests shared with fraction. In {"a":12} the "}" falls through, ends
            // the number and then closes the object.
            case State::integer:
                if (isDigit(c)) return Step::more;
                if (c == '.') return number(State::dot);
                [[fallthrough]];
            case State::fraction:
                if (isDigit(c)) return Step::more;
                if (c == 'e' || c == 'E') return number(State::exponent);
                state_ = State::afterValue;  // the number has ended; this byte follows it
                continue;
            case State::dot:
                return isDigit(c) ? number(State::fraction) : Step::broken;
            case State::exponent:
                if (c == '+' || c == '-') return number(State::exponentSign);
                [[fallthrough]];
            case State::exponentSign:
                return isDigit(c) ? number(State::exponentDigits) : Step::broken;
            case State::exponentDigits:
                if (isDigit(c)) return Step::more;
                state_ = State::afterValue;
                continue;
            case State::literal:
                if (c != *literal_) return Step::broken;
                if (*++literal_ == '\0') state_ = State::afterValue;
                return Step::more;
        }
        return Step::broken;
    }
}

namespace {

// Collects what a feed tells into the vectors of the copying interface.
class Collector final : public OpenConnectStreamSplitter::Receiver {
public:
    Collector(std::vector<std::string>& values, std::vector<std::size_t>* drops) : values_(values), drops_(drops) {}
    void value(std::string_view object) override { values_.emplace_back(object); }
    void dropped() override {
        // The count places the drop between values: with one value collected before a broken
        // object and one after it, the entry is 1.
        if (drops_ != nullptr) drops_->push_back(values_.size());
    }

private:
    std::vector<std::string>& values_;
    std::vector<std::size_t>* drops_;
};

}  // namespace

bool OpenConnectStreamSplitter::feed(std::string_view bytes, std::vector<std::string>& values,
                                     std::vector<std::size_t>* drops) {
    Collector collector(values, drops);
    return feed(bytes, collector);
}

bool OpenConnectStreamSplitter::feed(std::string_view bytes, Receiver& receiver) {
    if (overflowed_) return false;
    // Kept in a member so that the nested scan() of a rescan reports to the same receiver.
    receiver_ = &receiver;
    const bool accepted = scan(bytes);
    receiver_ = nullptr;
    return accepted;
}

bool OpenConnectStreamSplitter::scan(std::string_view bytes) {
    const std::size_t size = bytes.size();
    // Bytes of the current object are copied in runs: [runStart, i) belongs to it but is not in pending_ yet.
    std::size_t runStart = 0;
    std::size_t i = 0;
    auto overflow = [&] {
        overflowed_ = true;
        // Later feeds return at once, so the held bytes have no further use.
        pending_.clear();
        pending_.shrink_to_fit();
        resetValue();
        return false;
    };
    while (i < size) {
        if (depth_ == 0) {
            // Between objects only a "{" matters; everything else is white space or stray bytes.
            // Glued objects are common, so the next byte is tried before a search.
            if (bytes[i] != '{') {
                const void* brace = std::memchr(bytes.data() + i, '{', size - i);
                // No "{" is left, so the stray bytes are skipped without counting as a drop, and
                // depth_ stays 0 for the next call.
                if (brace == nullptr) return true;
                i = static_cast<std::size_t>(static_cast<const char*>(brace) - bytes.data());
            }
            // "{}", the commonest junk, needs no state; a glued run of them is told at once.
            if (i + 1 < size && bytes[i + 1] == '}' && maxValueBytes_ >= 2) {
                // A "{" that is the last byte, or a limit below 2, takes the ordinary path
                // instead, which can wait for more bytes or overflow.
                std::size_t run = 1;
                i += 2;
                while (i + 1 < size && bytes[i] == '{' && bytes[i + 1] == '}') {
                    ++run;
                    i += 2;
                }
                receiver_->emptyObjects(run);
                continue;
            }
            runStart = i;
            startObject();
            ++i;
        } else if (state_ == State::string && isPlainStringByte(bytes[i])) {
            // Most of a message is string bytes; skip them in one run.
            while (++i < size && isPlainStringByte(bytes[i])) {
            }
        } else {
            const Step result = step(bytes[i]);
            if (result == Step::broken) {
                // Resume at the next "{" after the broken object's first byte.
                ++dropped_;
                receiver_->dropped();
                // Empty pending_ means the object's "{" lies in bytes at runStart. Otherwise it
                // arrived in an earlier call and runStart is still 0.
                const bool startedHere = pending_.empty();
                std::string rest;
                if (!startedHere) {
                    // The search starts at 1 to pass the broken object's own "{", which would
                    // otherwise be found again without end.
                    const std::size_t brace = pending_.find('{', 1);
                    if (brace != std::string::npos) rest = pending_.substr(brace);
                    pending_.clear();
                }
                resetValue();
                // The rescan of earlier bytes may leave an object open in pending_, continued below.
                if (!rest.empty() && !scan(rest)) return false;
                // With {"a":{"b":1 pending and }{"c":2} arriving, the second "{" breaks the outer
                // object. The rescan leaves {"b":1 pending, then the new bytes are read again from
                // 0, completing {"b":1} and after it {"c":2}.
                i = startedHere ? runStart + 1 : runStart;
                runStart = i;
                continue;
            }
            ++i;
            if (result == Step::complete) {
                // Tested here too because a completed object skips the test at the end of the
                // loop. An object of exactly maxValueBytes_ passes.
                if (pending_.size() + (i - runStart) > maxValueBytes_) return overflow();
                if (pending_.empty()) {
                    receiver_->value(std::string_view(bytes.data() + runStart, i - runStart));
                } else {
                    // Begun in an earlier call: whole only in pending_. Cleared before the receiver
                    // runs, so a value it sees never aliases state the splitter changes meanwhile.
                    pending_.append(bytes.data() + runStart, i - runStart);
                    const std::string object = std::move(pending_);
                    // A moved-from string has unspecified content, and an empty pending_ is what
                    // marks the next object as begun in this call.
                    pending_.clear();
                    receiver_->value(object);
                }
                continue;
            }
        }
        // Also runs after the last byte, so what is appended to pending_ below keeps it within the
        // limit.
        if (pending_.size() + (i - runStart) > maxValueBytes_) return overflow();
    }
    if (depth_ > 0) pending_.append(bytes.data() + runStart, size - runStart);
    return true;
}
