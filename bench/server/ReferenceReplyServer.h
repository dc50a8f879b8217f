#pragma once
// The yardstick for the Open Connect server's speed: the least a TCP server on the same library
// must do for the same load. One thread runs an Asio io_context; each connection reads up to
// 64 KiB at a time and answers every line break with the same fixed reply, one write per reply.
// No JSON, no framing beyond the line break, no callbacks.
#include <cstdint>
#include <memory>

class ReferenceReplyServer {
public:
    ReferenceReplyServer();  // listens on a free loopback port at once
    ~ReferenceReplyServer();
    ReferenceReplyServer(const ReferenceReplyServer&) = delete;
    ReferenceReplyServer& operator=(const ReferenceReplyServer&) = delete;

    uint16_t port() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
