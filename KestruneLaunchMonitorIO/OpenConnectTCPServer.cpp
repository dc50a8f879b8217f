#include "KestruneLaunchMonitorIO/OpenConnectTCPServer.h"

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

#include "KestruneLaunchMonitorIO/OpenConnectMessageCheck.h"
#include "KestruneLaunchMonitorIO/OpenConnectStreamSplitter.h"
#include "platform/core/Log.h"
#include "platform/core/ThreadName.h"
#include "platform/json/StrictJson.h"
#include "platform/sockets/SocketOptions.h"

using asio::ip::tcp;

namespace {

// Replies held for a peer that does not read; above this the connection stops reading until they drain.
constexpr std::size_t kMaxPendingReplyBytes = 64 * 1024;
// Pause before accepting again after an accept error such as running out of file descriptors.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
using Clock = std::chrono::steady_clock;

constexpr const char* kLog = "OpenConnect";
constexpr const char* kMissingDeviceID = "DeviceID: required key missing";
constexpr const char* kTooLarge = "larger than 256 KiB";
constexpr const char* kClosedAfterRefusals = "256 refused messages in a row; connection closed";

// Logs a failure that changes nothing for the user but should not go unseen.
void logIfFailed(std::string_view what, const std::error_code& error, Log::Level level = Log::Level::warning) {
    if (error) Log::write(level, kLog, std::string(what) + ": " + error.message());
}

std::string peerName(const tcp::socket& socket) {
    std::error_code error;
    const auto remote = socket.remote_endpoint(error);
    if (error) return "an unknown peer";
    auto address = remote.address();
    // The dual-stack listener sees IPv4 peers as mapped IPv6 addresses; name them as users know them.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    const std::string port = std::to_string(remote.port());
    return address.is_v6() ? "[" + address.to_string() + "]:" + port : address.to_string() + ":" + port;
}

// DeviceID of a refused message, when it is one JSON object with a text there.
std::optional<std::string> deviceIDOf(std::string_view json) {
    if (json.empty() || json.find("DeviceID") == std::string_view::npos) return std::nullopt;
    auto value = StrictJson::parse(json);
    if (!value || !value->is_object()) return std::nullopt;
    auto it = value->find("DeviceID");
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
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
    if (protocol == tcp::v6()) {
        acceptor.set_option(asio::ip::v6_only(false), error);
        logIfFailed("accepting IPv4 connectors on the IPv6 listener", error, Log::Level::info);
        error.clear();
    }
    // Address reuse lets a restarted simulator bind at once; SO_REUSEPORT stays off so that a second
    // simulator cannot share the port.
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(tcp::endpoint(protocol, port), error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    return error;
}

// Calls an owner's callback on the queue. An exception it throws is logged and stops there: letting
// it unwind through a handler would leave that connection without its next read, or start()
// without an answer.
template <typename Callback, typename... Arguments>
void invokeOnQueue(std::string_view name, const Callback& callback, const Arguments&... arguments) {
    try {
        callback(arguments...);
    } catch (const std::exception& e) {
        Log::error(kLog, std::string("the ") + std::string(name) + " callback failed: " + e.what());
    } catch (...) {
        Log::error(kLog, std::string("the ") + std::string(name) + " callback failed with an unknown exception");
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
    std::size_t readBegin = 0;       // readBuffer[readBegin, readEnd) is read but not yet worked through
    std::size_t readEnd = 0;
    std::error_code readError;       // how the read that filled the buffer ended
    std::string peer;                // address and port, for the log
    Clock::time_point lastReceived = Clock::now();
    bool deliveredValid = false;     // has sent at least one message that decoded
    std::size_t refusalsInARow = 0;  // refused messages since the last valid one
    std::deque<std::string> outQueue;  // replies not yet written; the front one is being written
    std::size_t queuedBytes = 0;
    bool writing = false;
    bool readPaused = false;
    bool peerEnded = false;
    bool closed = false;
};

// Refusals waiting to be reported; the first after a quiet spell goes out at once, the rest with
// the timer, at most one report per interval.
struct OpenConnectTCPServer::RefusalReports {
    explicit RefusalReports(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    bool timerArmed = false;
    Clock::time_point lastReport{};
    std::size_t count = 0;  // refusals since the last report
    bool pending = false;   // the fields below hold the refusal the next report shows
    bool pendingCloses = false;
    std::string reason;
    std::optional<std::string> deviceID;
    std::string peer;
    Log::RateLimit log{5, std::chrono::seconds(10)};
};

// Hands what the splitter cuts from one connection's bytes to the server, in stream order, until
// the connection is closed (refused too often, or a callback stopped the server).
struct OpenConnectTCPServer::TurnReceiver final : OpenConnectStreamSplitter::Receiver {
    TurnReceiver(OpenConnectTCPServer& s, const std::shared_ptr<Connection>& c) : server(s), connection(c) {}
    void value(std::string_view object) override {
        if (connection->closed) return;
        // In a flood, telling that a message is refused is enough; its reason is not shown.
        if (mayOnlyCount()) {
            if (object.size() < OpenConnectMessageCheck::kShortestDecodable ||
                OpenConnectMessageCheck::plainlyLacksDeviceID(object) || !OpenConnectMessageCheck::textDecodes(object)) {
                count();
                return;
            }
            // Known to hold a DeviceID: the check that would refuse it without a parse has nothing to do.
            server.handleParsable(connection, object);
            return;
        }
        server.handleMessage(connection, object);
    }
    void emptyObjects(std::size_t run) override {
        // All but the refusal that would close the connection or be shown are only counted, at once.
        while (run > 0 && !connection->closed) {
            std::size_t counted = 0;
            if (server.refusals_->pending && connection->refusalsInARow + 1 < kMaxRefusalsInARow) {
                counted = std::min(run, kMaxRefusalsInARow - 1 - connection->refusalsInARow);
                connection->refusalsInARow += counted;
                server.refusals_->count += counted;
            } else {
                counted = 1;
                value(kEmptyObject);
            }
            run -= counted;
        }
    }
    void dropped() override {
        if (connection->closed) return;
        if (mayOnlyCount()) {
            count();
            return;
        }
        server.refuse(connection, {}, "not valid JSON");
    }

    // While a report is waiting to go out, a refusal that neither closes its connection nor would be
    // shown needs no reason: it is only counted.
    bool mayOnlyCount() const {
        return server.refusals_->pending && connection->refusalsInARow + 1 < kMaxRefusalsInARow;
    }
    void count() {
        ++connection->refusalsInARow;
        ++server.refusals_->count;
    }

    OpenConnectTCPServer& server;
    const std::shared_ptr<Connection>& connection;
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
    : port_(port), io_(std::make_shared<asio::io_context>(1)), refusals_(std::make_unique<RefusalReports>(*io_)) {
    workGuard_ = std::make_shared<WorkGuard>(io_->get_executor());
    // The thread keeps its own reference: if the last owner lets go inside a callback, the context
    // must outlive the handler that is still on the stack.
    queueThread_ = std::thread([io = io_] {
        ThreadName::setCurrent("openconnect");
        for (;;) {
            // Nothing should escape a handler; if something does, it is logged and the queue goes on.
            try {
                io->run();
                return;
            } catch (const std::exception& e) {
                Log::error(kLog, std::string("a handler of the server queue failed: ") + e.what());
            } catch (...) {
                Log::error(kLog, "a handler of the server queue failed with an unknown exception");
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
    std::error_code error;
    if (listener_) listener_->acceptor.close(error);
    logIfFailed("closing the listener", error);
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& connection : activeConnections_) {
        connection->closed = true;
        connection->socket.close(error);
        logIfFailed("closing a connection", error);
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
        std::error_code closeError;
        listener_->acceptor.close(closeError);
        logIfFailed("closing the previous listener", closeError);
        listener_.reset();
    }
    auto listener = std::make_shared<Listener>(*io_);
    // Dual-stack when the system has IPv6, so connectors reach us over either family; IPv4 alone
    // where IPv6 is missing or switched off.
    std::error_code error;
    bool opened = false;
    for (const auto& protocol : {tcp::v6(), tcp::v4()}) {
        std::error_code closeError;
        listener->acceptor.close(closeError);
        logIfFailed("closing the listener to try another address family", closeError);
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
    uint16_t bound = port_;
    if (!error) {
        auto local = listener->acceptor.local_endpoint(error);
        if (!error) bound = local.port();
    }
    if (error) {
        std::error_code closeError;
        listener->acceptor.close(closeError);
        logIfFailed("closing the failed listener", closeError);
        isListening_ = false;
        Log::error(kLog, "the listener on port " + std::to_string(port_) + " failed: " + error.message());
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
        // Out of file descriptors and the like: pause, then accept again.
        static Log::RateLimit acceptLog(3, std::chrono::seconds(10));
        acceptLog.write(Log::Level::warning, kLog, "accepting a connection failed: " + error.message());
        std::weak_ptr<OpenConnectTCPServer> weak = weak_from_this();
        listener->retryTimer.expires_after(kAcceptRetryDelay);
        listener->retryTimer.async_wait([weak, listener](std::error_code timerError) {
            auto self = weak.lock();
            if (!self || timerError || self->listener_ != listener) return;
            self->accept(listener);
        });
        return;
    }
    evictForNewcomer();
    KeepAlive keepAlive;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        keepAlive = keepAlive_;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        activeConnections_.push_back(connection);
    }
    connection->peer = peerName(connection->socket);
    // Replies are small and latency matters more than packet count.
    std::error_code optionError;
    connection->socket.set_option(tcp::no_delay(true), optionError);
    logIfFailed("turning off send coalescing for " + connection->peer, optionError);
    const std::string keepAliveFailures = SocketOptions::applyKeepAlive(
        connection->socket.native_handle(), {keepAlive.idleSeconds, keepAlive.intervalSeconds, keepAlive.probes});
    if (!keepAliveFailures.empty()) {
        Log::warning(kLog, "keepalive for " + connection->peer + " is not fully set, so a vanished peer may linger: " +
                               keepAliveFailures);
    }
    connection->lastReceived = Clock::now();
    connection->readBuffer = std::make_unique_for_overwrite<char[]>(kMaxReadBytes);  // every byte is read before use
    read(connection);
    accept(listener);
}

// At the cap, the connection silent longest among those that never sent a valid message makes
// room; a connector that has spoken goes only when every connection has.
void OpenConnectTCPServer::evictForNewcomer() {
    std::shared_ptr<Connection> evicted;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (activeConnections_.size() < kMaxConnections) return;
        auto quieter = [](const auto& a, const auto& b) {
            if (a->deliveredValid != b->deliveredValid) return !a->deliveredValid;
            return a->lastReceived < b->lastReceived;
        };
        evicted = *std::min_element(activeConnections_.begin(), activeConnections_.end(), quieter);
    }
    static Log::RateLimit evictionLog(3, std::chrono::seconds(10));
    evictionLog.write(Log::Level::info, kLog,
                      "at the cap of " + std::to_string(kMaxConnections) + " connections, closed the one from " +
                          evicted->peer + (evicted->deliveredValid ? "" : ", which never sent a valid message"));
    closeConnection(evicted);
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
    if (bytes > 0) connection->lastReceived = Clock::now();
    connection->readBegin = 0;
    connection->readEnd = bytes;
    connection->readError = error;
    takeTurn(connection);
}

// Works through at most kTurnBytes of what was read, then lets the other connections' handlers
// run before the rest; the next read waits until the whole buffer is worked through.
void OpenConnectTCPServer::takeTurn(const std::shared_ptr<Connection>& connection) {
    TurnReceiver receiver(*this, connection);
    const std::size_t size = std::min(kTurnBytes, connection->readEnd - connection->readBegin);
    const bool withinLimit =
        connection->splitter.feed({connection->readBuffer.get() + connection->readBegin, size}, receiver);
    connection->readBegin += size;
    if (connection->closed) return;
    if (!withinLimit) {
        noteRefusal(*connection, {}, kTooLarge, true);
        closeConnection(connection);
        return;
    }
    if (connection->readBegin < connection->readEnd) {
        std::weak_ptr<OpenConnectTCPServer> weak = weak_from_this();
        asio::post(*io_, [weak, connection] {
            auto self = weak.lock();
            if (self && !connection->closed) self->takeTurn(connection);
        });
        return;
    }
    finishRead(connection);
}

void OpenConnectTCPServer::finishRead(const std::shared_ptr<Connection>& connection) {
    if (const std::error_code error = connection->readError) {
        if (error == asio::error::eof && connection->writing) {
            // Let the replies to the last messages reach a peer that only half-closed.
            connection->peerEnded = true;
            return;
        }
        if (error != asio::error::eof && error != asio::error::operation_aborted && Log::enabled(Log::Level::info)) {
            Log::info(kLog, "the connection from " + connection->peer + " ended: " + error.message());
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

void OpenConnectTCPServer::handleMessage(const std::shared_ptr<Connection>& connection, std::string_view json) {
    // Junk is refused before anything is built for a message: this runs for every "{}" of a flood.
    if (OpenConnectMessageCheck::plainlyLacksDeviceID(json)) {
        refuse(connection, json, kMissingDeviceID);
        return;
    }
    handleParsable(connection, json);
}

void OpenConnectTCPServer::handleParsable(const std::shared_ptr<Connection>& connection, std::string_view json) {
    std::optional<OpenConnectShotPacket> packet;
    try {
        packet = decodeMessage(json, reason_);
    } catch (const std::exception& e) {
        reason_ = std::string("could not be decoded: ") + e.what();
        Log::error(kLog, "decoding a message from " + connection->peer + " failed: " + e.what());
    }
    if (!packet) {
        refuse(connection, json, reason_);
        return;
    }
    connection->deliveredValid = true;
    connection->refusalsInARow = 0;

    std::shared_ptr<const ShotCallback> onShot;
    bool playerChanged = false;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (connectedDeviceName_ != packet->DeviceID) connectedDeviceName_ = packet->DeviceID;
        if (reply_.Player.Handed != activeHandedness_ || reply_.Player.Club != activeClubCode_ || replyText_.empty()) {
            reply_.Player.Handed = activeHandedness_;
            reply_.Player.Club = activeClubCode_;
            playerChanged = true;
        }
        onShot = onShotReceived_;
    }
    // The reply only changes with the player, so its text is kept until then.
    if (playerChanged) {
        reply_.Code = kReplyCode;
        reply_.Message = kReplyMessage;
        try {
            replyText_ = reply_.encode();
        } catch (const std::exception& e) {
            replyText_.clear();
            Log::error(kLog, std::string("the reply could not be encoded: ") + e.what());
        }
    }
    // The reply goes out before the shot is handed on, so it never waits for the simulation. When it
    // cannot be encoded, none is sent and the shot is still delivered.
    if (!replyText_.empty()) send(connection, replyText_);
    if (packet->BallData && !packet->isHeartBeat() && onShot && *onShot) invokeOnQueue("shot", *onShot, *packet);
}

void OpenConnectTCPServer::refuse(const std::shared_ptr<Connection>& connection, std::string_view json,
                                  std::string_view reason) {
    const bool closes = ++connection->refusalsInARow >= kMaxRefusalsInARow;
    noteRefusal(*connection, json, closes ? std::string_view(kClosedAfterRefusals) : reason, closes);
    if (closes) closeConnection(connection);
}

// Counts a refusal toward the next report. The report shows the first refusal since the last one,
// or the first that closed a connection (too many refusals, or too large); between reports a
// refusal costs a count.
void OpenConnectTCPServer::noteRefusal(const Connection& connection, std::string_view json, std::string_view reason,
                                       bool closes) {
    auto& r = *refusals_;
    ++r.count;
    if (!r.pending || (closes && !r.pendingCloses)) {
        r.pending = true;
        r.pendingCloses = closes;
        r.reason.assign(reason);
        r.deviceID = deviceIDOf(json);
        r.peer = connection.peer;
    }
    if (r.timerArmed) return;
    const auto now = Clock::now();
    const auto interval = std::chrono::milliseconds(kRefusalReportMs);
    if (now - r.lastReport >= interval) {
        reportRefusals();
        return;
    }
    r.timerArmed = true;
    r.timer.expires_at(r.lastReport + interval);
    std::weak_ptr<OpenConnectTCPServer> weak = weak_from_this();
    r.timer.async_wait([weak](std::error_code error) {
        auto self = weak.lock();
        if (!self || error == asio::error::operation_aborted) return;
        self->refusals_->timerArmed = false;
        self->reportRefusals();
    });
}

void OpenConnectTCPServer::reportRefusals() {
    auto& r = *refusals_;
    if (!r.pending) return;
    const std::string reason = std::move(r.reason);
    const std::optional<std::string> deviceID = std::move(r.deviceID);
    const std::size_t count = r.count;
    std::string line = "refused a message from " + r.peer + (deviceID ? " (" + *deviceID + ")" : "") + ": " + reason;
    if (count > 1) line += "; " + std::to_string(count) + " refused since the last report";
    r.pending = false;
    r.pendingCloses = false;
    r.reason.clear();
    r.deviceID.reset();
    r.count = 0;
    r.lastReport = Clock::now();
    r.log.write(Log::Level::warning, kLog, line);

    std::shared_ptr<const RefusalCallback> onRefused;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        onRefused = onMessageRefused_;
    }
    if (onRefused && *onRefused) invokeOnQueue("refusal", *onRefused, reason, deviceID, count);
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
        Log::info(kLog, "a reply to " + connection->peer + " could not be written: " + error.message());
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
    std::error_code error;
    connection->socket.close(error);
    logIfFailed("closing the connection from " + connection->peer, error);
    std::lock_guard<std::mutex> guard(lock_);
    std::erase(activeConnections_, connection);
}

void OpenConnectTCPServer::closeAll() {
    std::error_code error;
    if (listener_) {
        listener_->acceptor.close(error);
        logIfFailed("closing the listener", error);
        listener_->retryTimer.cancel();
        listener_.reset();
    }
    isListening_ = false;
    // What was refused before the stop is still told, before the status that says so.
    refusals_->timer.cancel();
    refusals_->timerArmed = false;
    reportRefusals();
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& connection : activeConnections_) {
        connection->closed = true;
        connection->socket.close(error);
        logIfFailed("closing the connection from " + connection->peer, error);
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
    if (onStatus && *onStatus) invokeOnQueue("status", *onStatus, text);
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
    // Checked first, so that a refusal throws nothing.
    if (!OpenConnectMessageCheck::decodes(*value, reason)) return std::nullopt;
    std::optional<OpenConnectShotPacket> packet;
    try {
        packet = OpenConnectShotPacket::fromJson(*value);
    } catch (const StrictJson::JsonDecodeError& e) {
        reason = wireReason(e.what());
        Log::error(kLog, "a message passed the check but its record refused it: " + reason);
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
    } catch (const std::exception& e) {
        Log::warning(kLog, std::string("the shot message to send could not be encoded: ") + e.what());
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
    const std::string target = host + ":" + std::to_string(port);

    // Every way the exchange ends; a failure is logged with its reason.
    auto finish = [&](std::string_view failure = {}) {
        finished = true;
        if (!failure.empty()) Log::warning(kLog, "sending a shot to " + target + " failed: " + std::string(failure));
        std::error_code closeError;
        socket.close(closeError);
        logIfFailed("closing the client socket", closeError);
        resolver.cancel();
    };
    // Reads until one whole reply has arrived, the peer ends or the time runs out.
    std::function<void()> readReply = [&] {
        socket.async_read_some(asio::buffer(buffer), [&](std::error_code error, std::size_t bytes) {
            if (bytes > 0) {
                if (!splitter.feed({buffer.data(), bytes}, values)) {
                    finish("the reply is larger than 256 KiB");
                    return;
                }
                if (!values.empty()) {
                    result = OpenConnectResponsePacket::decode(values.front());
                    finish(result ? "" : "the reply is no Open Connect reply");
                    return;
                }
            }
            if (error) {
                finish(error == asio::error::eof ? "the peer closed without a reply" : error.message());
                return;
            }
            readReply();
        });
    };
    auto onConnected = [&](std::error_code error) {
        if (error) {
            finish(error.message());
            return;
        }
        std::error_code optionError;
        socket.set_option(tcp::no_delay(true), optionError);
        logIfFailed("turning off send coalescing on the client socket", optionError);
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
                                       finish(error.message());
                                       return;
                                   }
                                   asio::async_connect(socket, endpoints,
                                                       [&](std::error_code connectError, const tcp::endpoint&) {
                                                           onConnected(connectError);
                                                       });
                               });
    }
    io.run_for(std::chrono::milliseconds(kClientWaitMs));
    if (!finished) finish("no reply within 2.5 s");
    return result;
}
