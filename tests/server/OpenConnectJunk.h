#pragma once
// What hostile Open Connect peers send, for the flood tests and benchmarks: empty objects,
// mistyped and broken messages, stray bytes. 70 refusals per block.
#include <string>

namespace octest {

inline std::string junkBlock() {
    std::string block;
    for (int i = 0; i < 64; ++i) block += "{}";
    block += R"({"DeviceID":7}{"DeviceID":"Junk","ShotNumber":"x","APIversion":"1"})";
    block += R"({"DeviceID":"Junk","ShotNumber":1,"APIversion":"1","BallData":{"Speed":1,"SpinAxis":null}})";
    block += "{\"broken\":tru\n ]]]] stray bytes \"\"\"\n{\"a\":[1,2,{\"b\":x}\n";
    return block;
}

}  // namespace octest
