/*
 * Answers each newline received over loopback with one fixed reply, all on a single io_context
 * thread. Accepting a connection starts a session whose read loop queues replies, while a separate
 * write chain drains that queue. Because handlers run on that one thread, the sessions need no
 * locks.
 */
#include "ReferenceReplyServer.h"

#include <asio.hpp>

#include <algorithm>
#include <deque>
#include <string>
#include <thread>

using asio::ip::tcp;

namespace {

constexpr const char* kReply =
    R"({"Code":200,"Message":"Duneloft Pro received shot","Player":{"Handed":"RH","Club":"DR"}})";

struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    char buffer[65536];
    std::deque<std::string> out;

    void read() {
        // The captured self keeps the session alive while a read is pending; after an error no new
        // read is started.
        socket.async_read_some(asio::buffer(buffer), [self = shared_from_this()](std::error_code error, std::size_t n) {
            if (error) return;
            const auto replies = std::count(self->buffer, self->buffer + n, '\n');
            for (long i = 0; i < replies; ++i) self->send();
            self->read();
        });
    }
    void send() {
        out.emplace_back(kReply);
        // Only a send that finds the queue empty starts a write. For three newlines in one read,
        // the first reply starts writing and writeFront chains the other two, so writes never
        // overlap.
        if (out.size() == 1) writeFront();
    }
    void writeFront() {
        // The buffer only refers to the front string, so it stays queued until the handler pops
        // it.
        asio::async_write(socket, asio::buffer(out.front()), [self = shared_from_this()](std::error_code error, std::size_t) {
            self->out.pop_front();
            if (!error && !self->out.empty()) self->writeFront();
        });
    }
};

}  // namespace

struct ReferenceReplyServer::State {
    asio::io_context io{1};
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::thread thread;

    void accept() {
        acceptor.async_accept([this](std::error_code error, tcp::socket socket) {
            if (error) return;
            socket.set_option(tcp::no_delay(true));
            std::make_shared<Session>(std::move(socket))->read();
            accept();
        });
    }
};

ReferenceReplyServer::ReferenceReplyServer() : state_(std::make_unique<State>()) {
    state_->accept();
    state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

ReferenceReplyServer::~ReferenceReplyServer() {
    // Stopping makes run return, so the join can finish before State is destroyed.
    state_->io.stop();
    state_->thread.join();
}

uint16_t ReferenceReplyServer::port() const { return state_->acceptor.local_endpoint().port(); }
