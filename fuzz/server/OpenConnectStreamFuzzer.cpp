// Feeds arbitrary bytes through the per-connection splitter and the server's message decoder.
// Properties: any cutting of the same bytes into reads yields the same values, the same overflow
// and the same drops, and a receiver that takes runs of "{}" at once sees the same values; every
// value is one JSON object; whatever came before, two whole messages that follow are both read (a
// broken message costs only itself); every decoded message survives its own encode and decode;
// the server's exception-free check refuses exactly what the records refuse, for the same reason,
// and its one-pass form agrees; an object refused unparsed lacks "DeviceID" indeed; and nothing
// shorter than the shortest decodable message decodes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "KestruneLaunchMonitorIO/OpenConnectMessageCheck.h"
#include "KestruneLaunchMonitorIO/OpenConnectStreamSplitter.h"
#include "KestruneLaunchMonitorIO/OpenConnectTCPServer.h"
#include "platform/json/StrictJson.h"

#include <nlohmann/json.hpp>

namespace {

// Small enough that inputs of a few KiB reach the overflow path.
constexpr std::size_t kFuzzMaxValueBytes = 1024;

constexpr std::string_view kShot =
    R"({"DeviceID":"Fuzz","Units":"Yards","ShotNumber":1,"APIversion":"1",)"
    R"("BallData":{"Speed":148.5,"SpinAxis":-2.5,"TotalSpin":2750.0,"HLA":1.2,"VLA":11.8}})";

struct Outcome {
    std::vector<std::string> values;
    bool overflowed = false;
    std::size_t dropped = 0;
};

// Cuts the stream after every `stride`-th byte, with the stride varying as a simple sequence.
Outcome splitWithStrides(std::string_view stream, unsigned seed) {
    OpenConnectStreamSplitter splitter(kFuzzMaxValueBytes);
    Outcome outcome;
    std::size_t at = 0;
    unsigned state = seed * 2654435761u + 1;
    while (at < stream.size()) {
        state = state * 1103515245u + 12345u;
        std::size_t length = seed == 0 ? 1 : 1 + (state >> 16) % (seed * 7 + 1);
        if (length > stream.size() - at) length = stream.size() - at;
        splitter.feed(stream.substr(at, length), outcome.values);
        at += length;
    }
    outcome.overflowed = splitter.overflowed();
    outcome.dropped = splitter.droppedValues();
    return outcome;
}

// Checks the grammar with an independent parser. A number too large for a double is valid
// grammar that the parser refuses; the check ends there.
struct GrammarCheck : nlohmann::json_sax<nlohmann::json> {
    int errorId = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        errorId = e.id;
        return false;
    }
};

bool isJsonObject(const std::string& value) {
    GrammarCheck check;
    const bool parsed = nlohmann::json::sax_parse(value, &check);
    return value.front() == '{' && (parsed || check.errorId == 406);
}

void require(bool condition) {
    if (!condition) std::abort();
}

// Takes glued runs of "{}" at once, as the server's receiver does, and spells them out again.
struct RunReceiver final : OpenConnectStreamSplitter::Receiver {
    void value(std::string_view object) override { values.emplace_back(object); }
    void dropped() override {}
    void emptyObjects(std::size_t count) override {
        require(count > 0);
        values.insert(values.end(), count, std::string(kEmptyObject));
    }
    std::vector<std::string> values;
};

// The check and the records agree on `value` (any JSON object).
void requireCheckAgrees(const StrictJson::Value& value) {
    std::string reason;
    const bool passes = OpenConnectMessageCheck::decodes(value, reason);
    std::string recordReason;
    try {
        (void)OpenConnectShotPacket::fromJson(value);
    } catch (const StrictJson::JsonDecodeError& e) {
        recordReason = e.what();
        constexpr std::string_view prefix = "OpenConnectShotPacket.";
        if (recordReason.rfind(prefix, 0) == 0) recordReason.erase(0, prefix.size());
    }
    require(passes == recordReason.empty());
    if (!passes) require(reason == recordReason);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);

    OpenConnectStreamSplitter whole(kFuzzMaxValueBytes);
    Outcome reference;
    whole.feed(stream, reference.values);
    reference.overflowed = whole.overflowed();
    reference.dropped = whole.droppedValues();

    {
        OpenConnectStreamSplitter runs(kFuzzMaxValueBytes);
        RunReceiver receiver;
        runs.feed(stream, receiver);
        require(receiver.values == reference.values);
    }

    for (unsigned seed : {0u, 1u, 3u, 17u}) {
        const Outcome split = splitWithStrides(stream, seed);
        require(split.values == reference.values);
        require(split.overflowed == reference.overflowed);
        require(split.dropped == reference.dropped);
    }

    if (!reference.overflowed) {
        std::vector<std::string> tail;
        whole.feed(kShot, tail);
        whole.feed(kShot, tail);
        require(whole.overflowed() ||
                (tail.size() >= 2 && tail[tail.size() - 2] == kShot && tail[tail.size() - 1] == kShot));
    }

    for (const auto& value : reference.values) {
        require(!value.empty() && value.size() <= kFuzzMaxValueBytes);
        // The splitter checks the grammar, not UTF-8.
        const bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return (c & 0x80) == 0; });
        if (ascii) require(isJsonObject(value));
        if (auto parsed = StrictJson::parse(value); parsed && parsed->is_object()) requireCheckAgrees(*parsed);
        std::string reason;
        auto packet = OpenConnectTCPServer::decodeMessage(value, reason);
        if (OpenConnectMessageCheck::plainlyLacksDeviceID(value)) {
            // Unparsed, a number too large for a double goes unseen.
            require(!packet && (reason == "DeviceID: required key missing" || reason == "not valid JSON"));
        }
        require(OpenConnectMessageCheck::textDecodes(value) == packet.has_value());
        if (value.size() < OpenConnectMessageCheck::kShortestDecodable) require(!packet);
        if (!packet) continue;
        auto again = OpenConnectTCPServer::decodeMessage(packet->encode());
        require(again && *again == *packet);
    }
    return 0;
}
