#include "KestruneLaunchMonitorIO/OpenConnectTCPServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <stdexcept>
#include <utility>

// ThreadSanitizer does not model Asio's memory fences (and GCC warns about them). Every handler runs
// on the one queue thread and hand-overs go through the scheduler's mutex, so the fences add nothing
// here and the sanitized build leaves them out.
#if defined(__SANITIZE_THREAD__)
#define ASIO_DISABLE_FENCED_BLOCK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ASIO_DISABLE_FENCED_BLOCK 1
#endif
#endif
#include <asio.hpp>

#include "KestruneLaunchMonitorIO/OpenConnectStreamSplitter.h"
#include "platform/json/StrictJson.h"

using asio::ip::tcp;

namespace {

// Replies held for a peer that does not read; above this the connection stops reading until they drain.
constexpr std::size_t kMaxPendingReplyBytes = 64 * 1024;
// Pause before accepting again after an accept error such as running out of file descriptors.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
using Clock = std::chrono::steady_clock;

// Turns on keepalive probes and bounds how long sent replies may stay unacknowledged, so that a peer
// that vanished (no FIN, no RST) is dropped whether or not a reply was in flight.
void applyKeepAlive(tcp::socket& socket, const OpenConnectTCPServer::KeepAlive& k) {
    const int fd = socket.native_handle();
    const int on = 1;
    const int idle = std::max(1, k.idleSeconds);
    const int interval = std::max(1, k.intervalSeconds);
    const int probes = std::max(1, k.probes);
    const unsigned timeoutMs = static_cast<unsigned>(idle + interval * probes) * 1000u;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs);
}

// The top-level record's name adds nothing for the user: keys are named as on the wire.
std::string wireReason(std::string reason) {
    constexpr std::string_view prefix = "OpenConnectShotPacket.";
    if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
    return reason;
}

// Binds an open acceptor to `port` on every address of its family and starts listening.
std::error_code bindAndListen(tcp::acceptor& acceptor, const tcp& protocol, uint16_t port) {
    std::error_code error;
    std::error_code ignored;
    if (protocol == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ignored);
    // Address reuse lets a restarted simulator bind at once; SO_REUSEPORT stays off so that a second
    // simulator cannot share the port.
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(tcp::endpoint(protocol, port), error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    return error;
}

// Calls an owner's callback on the queue. An exception it throws stops there: letting it unwind
// through a handler would leave that connection without its next read, or start() without an answer.
template <typename Callback, typename Argument>
void invokeOnQueue(const Callback& callback, const Argument& argument) {
    try {
        callback(argument);
    } catch (...) {
    }
}

}  // namespace

struct OpenConnectTCPServer::Listener {
    explicit Listener(asio::io_context& io) : acceptor(io), retryTimer(io) {}
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
};

struct OpenConnectTCPServer::Connection {
    explicit Connection(asio::io_context& io) : socket(io), splitter(kMaxMessageBytes) {}
    tcp::socket socket;
    OpenConnectStreamSplitter splitter;
    std::unique_ptr<char[]> readBuffer;
    std::vector<std::string> values;
    std::vector<std::size_t> drops;  // where broken objects fell among `values`
    Clock::time_point lastReceived = Clock::now();
    std::deque<std::string> outQueue;  // replies not yet written; the front one is being written
    std::size_t queuedBytes = 0;
    bool writing = false;
    bool readPaused = false;
    bool peerEnded = false;
    bool closed = false;
};

// Hand-over between start() and the queue; start() may give up waiting before the queue answers.
struct OpenConnectTCPServer::StartWait {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool ready = false;
    uint16_t boundPort = 0;
    std::error_code createError;

    void finish(bool isReady, uint16_t port, std::error_code error) {
        std::lock_guard<std::mutex> guard(mutex);
        done = true;
        ready = isReady;
        boundPort = port;
        createError = error;
        changed.notify_all();
    }
};

OpenConnectTCPServer::OpenConnectTCPServer(uint16_t port)
    : port_(port), io_(std::make_shared<asio::io_context>(1)) {
    workGuard_ = std::make_shared<WorkGuard>(io_->get_executor());
    // The thread keeps its own reference: if the last owner lets go inside a callback, the context
    // must outlive the handler that is still on the stack.
    queueThread_ = std::thread([io = io_] {
        for (;;) {
            try {
                io->run();
                return;
            } catch (...) {
                // Nothing should escape a handler; if something does, the queue keeps running.
            }
        }
    });
    queueThreadId_ = queueThread_.get_id();
}

OpenConnectTCPServer::~OpenConnectTCPServer() {
    workGuard_.reset();
    io_->stop();
    if (onQueue()) {
        queueThread_.detach();
    } else {
        queueThread_.join();
    }
    // The queue runs no more handlers, so its objects can be closed from here.
    std::error_code ignored;
    if (listener_) listener_->acceptor.close(ignored);
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& connection : activeConnections_) {
        connection->closed = true;
        connection->socket.close(ignored);
    }
    activeConnections_.clear();
}

uint16_t OpenConnectTCPServer::start() {
    std::weak_ptr<OpenConnectTCPServer> weak = weak_from_this();
    if (weak.expired()) throw std::logic_error("OpenConnectTCPServer must be owned by a std::shared_ptr");
    auto wait = std::make_shared<StartWait>();
    auto task = [weak, wait] {
        auto self = weak.lock();
        if (!self) {
            wait->finish(false, 0, {});
            return;
        }
        self->openListener(*wait);
    };
    if (onQueue()) {
        task();
    } else {
        asio::post(*io_, task);
    }
    std::unique_lock<std::mutex> guard(wait->mutex);
    wait->changed.wait_for(guard, std::chrono::milliseconds(kStartWaitMs), [&] { return wait->done; });
    if (wait->done && wait->createError) {
        throw std::system_error(wait->createError, "Open Connect listener could not be created");
    }
    return wait->done && wait->ready ? wait->boundPort : port_;
}

void OpenConnectTCPServer::openListener(StartWait& wait) {
    if (listener_) {
        std::error_code ignored;
        listener_->acceptor.close(ignored);
        listener_.reset();
    }
    auto listener = std::make_shared<Listener>(*io_);
    // Dual-stack when the system has IPv6, so connectors reach us over either family; IPv4 alone
    // where IPv6 is missing or switched off.
    std::error_code error;
    bool opened = false;
    for (const auto& protocol : {tcp::v6(), tcp::v4()}) {
        std::error_code ignored;
        listener->acceptor.close(ignored);
        std::error_code openError;
        listener->acceptor.open(protocol, openError);
        if (openError) {
            if (!opened) error = openError;
            continue;
        }
        opened = true;
        error = bindAndListen(listener->acceptor, protocol, port_);
        const bool familyUnusable =
            error == std::errc::address_family_not_supported || error == std::errc::address_not_available;
        if (!(protocol == tcp::v6() && familyUnusable)) break;
    }
    if (!opened) {
        wait.finish(false, port_, error);
        return;
    }
    std::error_code ignored;
    uint16_t bound = port_;
    if (!error) {
        auto local = listener->acceptor.local_endpoint(error);
        if (!error) bound = local.port();
    }
    if (error) {
        listener->acceptor.close(ignored);
        isListening_ = false;
        reportStatus("Open Connect listener failed: " + error.message());
        wait.finish(false, port_, {});
        return;
    }
    listener_ = listener;
    isListening_ = true;
    reportStatus("Open Connect TCP listening on port " + std::to_string(bound));
    wait.finish(true, bound, {});
    // The status callback may have stopped or restarted the server.
    if (listener_ == listener) accept(listener);
}

void OpenConnectTCPServer::accept(const std::shared_ptr<Listener>& listener) {
    auto connection = std::make_shared<Connection>(*io_);
    std::weak_ptr<OpenConnectTCPServer> weak = weak_from_this();
    listener->acceptor.async_accept(connection->socket, [weak, listener, connection](std::error_code error) {
        if (auto self = weak.lock()) self->onAccepted(listener, connection, error);
    });
}

void OpenConnectTCPServer::onAccepted(const std::shared_ptr<Listener>& listener,
                                      const std::shared_ptr<Connection>& connection, std::error_code error) {
    if (listener_ != listener) return;  // stopped or replaced meanwhile
    if (error) {
        if (error == asio::error::operation_aborted) return;
        std::weak_ptr<OpenConnectTCPServer> weak = weak_from_this();
        listener->retryTimer.expires_after(kAcceptRetryDelay);
        listener->retryTimer.async_wait([weak, listener](std::error_code timerError) {
            auto self = weak.lock();
            if (!self || timerError || self->listener_ != listener) return;
            self->accept(listener);
        });
        return;
    }
    // At the cap the connection silent longest makes room: idle and stale peers must never lock out
    // a connector that reconnects.
    std::shared_ptr<Connection> evicted;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (activeConnections_.size() >= kMaxConnections) {
            evicted = *std::min_element(activeConnections_.begin(), activeConnections_.end(),
                                        [](const auto& a, const auto& b) { return a->lastReceived < b->lastReceived; });
        }
    }
    if (evicted) closeConnection(evicted);
    KeepAlive keepAlive;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        keepAlive = keepAlive_;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        activeConnections_.push_back(connection);
    }
    std::error_code ignored;
    // Replies are small and latency matters more than packet count.
    connection->socket.set_option(tcp::no_delay(true), ignored);
    applyKeepAlive(connection->socket, keepAlive);
    connection->lastReceived = Clock::now();
    connection->readBuffer = std::make_unique<char[]>(kMaxReadBytes);
    read(connection);
    accept(listener);
}

void OpenConnectTCPServer::read(const std::shared_ptr<Connection>& connection) {
    std::weak_ptr<OpenConnectTCPServer> weak = weak_from_this();
    connection->socket.async_read_some(asio::buffer(connection->readBuffer.get(), kMaxReadBytes),
                                       [weak, connection](std::error_code error, std::size_t bytes) {
                                           if (auto self = weak.lock()) self->onRead(connection, error, bytes);
                                       });
}

void OpenConnectTCPServer::onRead(const std::shared_ptr<Connection>& connection, std::error_code error,
                                  std::size_t bytes) {
    if (connection->closed) return;
    if (bytes > 0) {
        connection->lastReceived = Clock::now();
        auto& values = connection->values;
        auto& drops = connection->drops;
        values.clear();
        drops.clear();
        const bool withinLimit = connection->splitter.feed({connection->readBuffer.get(), bytes}, values, &drops);
        // Refusals and messages are reported in stream order.
        std::size_t nextDrop = 0;
        for (std::size_t i = 0; i <= values.size(); ++i) {
            for (; nextDrop < drops.size() && drops[nextDrop] == i; ++nextDrop) {
                refuse({}, "not valid JSON");
                if (connection->closed) return;
            }
            if (i == values.size()) break;
            handleMessage(connection, values[i]);
            if (connection->closed) return;  // a callback stopped the server
        }
        values.clear();
        if (!withinLimit) {
            closeConnection(connection);
            return;
        }
    }
    if (error) {
        if (error == asio::error::eof && connection->writing) {
            // Let the replies to the last messages reach a peer that only half-closed.
            connection->peerEnded = true;
            return;
        }
        closeConnection(connection);
        return;
    }
    if (connection->queuedBytes > kMaxPendingReplyBytes) {
        connection->readPaused = true;
        return;
    }
    read(connection);
}

void OpenConnectTCPServer::handleMessage(const std::shared_ptr<Connection>& connection, const std::string& json) {
    std::optional<OpenConnectShotPacket> packet;
    std::string reason;
    try {
        packet = decodeMessage(json, reason);
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (!packet) {
        refuse(json, reason);
        return;
    }

    OpenConnectResponsePacket reply;
    reply.Code = kReplyCode;
    reply.Message = kReplyMessage;
    std::shared_ptr<const ShotCallback> onShot;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        connectedDeviceName_ = packet->DeviceID;
        reply.Player.Handed = activeHandedness_;
        reply.Player.Club = activeClubCode_;
        onShot = onShotReceived_;
    }
    // The reply goes out before the shot is handed on, so it never waits for the simulation.
    try {
        send(connection, reply.encode());
    } catch (const std::exception&) {
        // No reply when it cannot be encoded; the shot is still delivered.
    }
    if (packet->BallData && !packet->isHeartBeat() && onShot && *onShot) invokeOnQueue(*onShot, *packet);
}

void OpenConnectTCPServer::refuse(const std::string& json, const std::string& reason) {
    std::shared_ptr<const RefusalCallback> onRefused;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        onRefused = onMessageRefused_;
    }
    if (!onRefused || !*onRefused) return;
    std::optional<std::string> deviceID;
    if (auto value = StrictJson::parse(json); value && value->is_object()) {
        auto it = value->find("DeviceID");
        if (it != value->end() && it->is_string()) deviceID = it->get<std::string>();
    }
    try {
        (*onRefused)(reason, deviceID);
    } catch (...) {
    }
}

void OpenConnectTCPServer::send(const std::shared_ptr<Connection>& connection, std::string bytes) {
    connection->queuedBytes += bytes.size();
    connection->outQueue.push_back(std::move(bytes));
    if (!connection->writing) writeNext(connection);
}

// One write per reply: connectors that parse each chunk they read as one JSON text need them apart.
void OpenConnectTCPServer::writeNext(const std::shared_ptr<Connection>& connection) {
    connection->writing = true;
    std::weak_ptr<OpenConnectTCPServer> weak = weak_from_this();
    asio::async_write(connection->socket, asio::buffer(connection->outQueue.front()),
                      [weak, connection](std::error_code error, std::size_t) {
                          if (auto self = weak.lock()) self->onWritten(connection, error);
                      });
}

void OpenConnectTCPServer::onWritten(const std::shared_ptr<Connection>& connection, std::error_code error) {
    connection->writing = false;
    connection->queuedBytes -= connection->outQueue.front().size();
    connection->outQueue.pop_front();
    if (connection->closed) return;
    if (error) {
        closeConnection(connection);
        return;
    }
    if (!connection->outQueue.empty()) {
        writeNext(connection);
        return;
    }
    if (connection->peerEnded) {
        closeConnection(connection);
    } else if (connection->readPaused) {
        connection->readPaused = false;
        read(connection);
    }
}

void OpenConnectTCPServer::closeConnection(const std::shared_ptr<Connection>& connection) {
    if (connection->closed) return;
    connection->closed = true;
    std::error_code ignored;
    connection->socket.close(ignored);
    std::lock_guard<std::mutex> guard(lock_);
    std::erase(activeConnections_, connection);
}

void OpenConnectTCPServer::closeAll() {
    std::error_code ignored;
    if (listener_) {
        listener_->acceptor.close(ignored);
        listener_->retryTimer.cancel();
        listener_.reset();
    }
    isListening_ = false;
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& connection : activeConnections_) {
        connection->closed = true;
        connection->socket.close(ignored);
    }
    activeConnections_.clear();
}

void OpenConnectTCPServer::stop() {
    if (onQueue()) {
        closeAll();
    } else {
        // The queue owns the sockets; close them there and wait, so the port is free on return.
        std::promise<void> closed;
        auto done = closed.get_future();
        asio::post(*io_, [this, &closed] {
            closeAll();
            closed.set_value();
        });
        done.wait();
    }
    isListening_ = false;
    std::shared_ptr<const StatusCallback> onStatus;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        onStatus = onStatusChanged_;
    }
    if (onStatus && *onStatus) (*onStatus)("Open Connect stopped");
}

void OpenConnectTCPServer::reportStatus(const std::string& text) {
    std::shared_ptr<const StatusCallback> onStatus;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        onStatus = onStatusChanged_;
    }
    if (onStatus && *onStatus) invokeOnQueue(*onStatus, text);
}

std::optional<std::string> OpenConnectTCPServer::connectedDeviceName() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return connectedDeviceName_;
}

std::string OpenConnectTCPServer::activeClubCode() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return activeClubCode_;
}

void OpenConnectTCPServer::setActiveClubCode(std::string code) {
    std::lock_guard<std::mutex> guard(stateLock_);
    activeClubCode_ = std::move(code);
}

std::string OpenConnectTCPServer::activeHandedness() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return activeHandedness_;
}

void OpenConnectTCPServer::setActiveHandedness(std::string handedness) {
    std::lock_guard<std::mutex> guard(stateLock_);
    activeHandedness_ = std::move(handedness);
}

void OpenConnectTCPServer::setOnShotReceived(ShotCallback callback) {
    auto shared = callback ? std::make_shared<const ShotCallback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> guard(stateLock_);
    onShotReceived_ = std::move(shared);
}

void OpenConnectTCPServer::setOnStatusChanged(StatusCallback callback) {
    auto shared = callback ? std::make_shared<const StatusCallback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> guard(stateLock_);
    onStatusChanged_ = std::move(shared);
}

void OpenConnectTCPServer::setOnMessageRefused(RefusalCallback callback) {
    auto shared = callback ? std::make_shared<const RefusalCallback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> guard(stateLock_);
    onMessageRefused_ = std::move(shared);
}

void OpenConnectTCPServer::setKeepAlive(KeepAlive keepAlive) {
    std::lock_guard<std::mutex> guard(stateLock_);
    keepAlive_ = keepAlive;
}

std::optional<OpenConnectShotPacket> OpenConnectTCPServer::decodeMessage(std::string_view json) {
    std::string ignored;
    return decodeMessage(json, ignored);
}

std::optional<OpenConnectShotPacket> OpenConnectTCPServer::decodeMessage(std::string_view json, std::string& reason) {
    auto value = StrictJson::parse(json);
    if (!value) {
        reason = "not valid JSON";
        return std::nullopt;
    }
    if (!value->is_object()) {
        reason = "not a JSON object";
        return std::nullopt;
    }
    auto absent = [&](const char* key) {
        auto it = value->find(key);
        return it == value->end() || it->is_null();
    };
    // Widely used connectors leave out "Units" or spell the version key "APIVersion".
    if (absent("Units")) (*value)["Units"] = "Yards";
    if (absent("APIversion") && !absent("APIVersion")) {
        StrictJson::Value version = value->at("APIVersion");
        (*value)["APIversion"] = std::move(version);
    }
    std::optional<OpenConnectShotPacket> packet;
    try {
        packet = OpenConnectShotPacket::fromJson(*value);
    } catch (const StrictJson::JsonDecodeError& e) {
        reason = wireReason(e.what());
        return std::nullopt;
    }
    // Status messages of ready or ball-detected changes carry a zero ball; their options say so.
    if (const auto& options = packet->ShotDataOptions) {
        if (options->ContainsBallData == false) packet->BallData.reset();
        if (options->ContainsClubData == false) packet->ClubData.reset();
    }
    return packet;
}

std::optional<OpenConnectResponsePacket> OpenConnectTCPServer::sendShotPacket(const OpenConnectShotPacket& packet,
                                                                              const std::string& host,
                                                                              uint16_t port) {
    std::string request;
    try {
        request = packet.encode();
    } catch (const std::exception&) {
        return std::nullopt;
    }

    // A private context run on the caller's thread is the client's serial queue.
    asio::io_context io(1);
    tcp::socket socket(io);
    tcp::resolver resolver(io);
    OpenConnectStreamSplitter splitter(kMaxMessageBytes);
    std::array<char, kClientReadBytes> buffer{};
    std::vector<std::string> values;
    std::optional<OpenConnectResponsePacket> result;
    bool finished = false;

    auto finish = [&] {
        finished = true;
        std::error_code ignored;
        socket.close(ignored);
        resolver.cancel();
    };
    // Reads until one whole reply has arrived, the peer ends or the time runs out.
    std::function<void()> readReply = [&] {
        socket.async_read_some(asio::buffer(buffer), [&](std::error_code error, std::size_t bytes) {
            if (bytes > 0) {
                if (!splitter.feed({buffer.data(), bytes}, values)) {
                    finish();
                    return;
                }
                if (!values.empty()) {
                    result = OpenConnectResponsePacket::decode(values.front());
                    finish();
                    return;
                }
            }
            if (error) {
                finish();
                return;
            }
            readReply();
        });
    };
    auto onConnected = [&](std::error_code error) {
        if (error) {
            finish();
            return;
        }
        std::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        asio::async_write(socket, asio::buffer(request), [&](std::error_code, std::size_t) { readReply(); });
    };

    std::error_code addressError;
    const auto address = asio::ip::make_address(host, addressError);
    if (!addressError) {
        socket.async_connect(tcp::endpoint(address, port), onConnected);
    } else {
        resolver.async_resolve(host, std::to_string(port),
                               [&](std::error_code error, const tcp::resolver::results_type& endpoints) {
                                   if (error) {
                                       finish();
                                       return;
                                   }
                                   asio::async_connect(socket, endpoints,
                                                       [&](std::error_code connectError, const tcp::endpoint&) {
                                                           onConnected(connectError);
                                                       });
                               });
    }
    io.run_for(std::chrono::milliseconds(kClientWaitMs));
    if (!finished) finish();
    return result;
}
