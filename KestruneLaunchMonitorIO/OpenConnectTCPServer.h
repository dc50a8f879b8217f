#pragma once
// The simulator's Open Connect v1 endpoint over TCP, and a blocking one-shot client.
//
// Threads: one thread of the server's own runs an Asio io_context, the serial queue on which the
// listener, every connection, parsing, replies and both callbacks run. The one exception is the
// "Open Connect stopped" status of stop(), reported on the thread that calls stop(). Callbacks must
// therefore be safe to call from that thread; they may call stop() themselves.
//
// Framing: each connection cuts its byte stream into consecutive JSON objects, so messages glued
// into one read, split over several reads or followed by line breaks are each handled once, and a
// broken message costs only itself. Every object that decodes as a shot message is answered with
// one compact reply, written on its own, before the shot is handed on. An object that does not
// decode, and a broken one, gets no reply and is refused. A message whose options say
// ContainsBallData false is answered but never delivered; ContainsClubData false makes its ClubData
// count as absent.
//
// Sharing the queue: connections are served in turns of at most kTurnBytes of input each, so a
// connection that floods cannot hold back another's shot; a refusal costs no exception.
//
// Refusals are reported coalesced: the first after a quiet spell at once, then at most one report
// every kRefusalReportMs with the number of refusals it stands for. The log gets the same reports,
// rate-limited. A connection that sends kMaxRefusalsInARow refused messages with no valid one
// between them is closed, and the report says so ("256 refused messages in a row; connection
// closed"). An object above 256 KiB is refused ("larger than 256 KiB") and closes its connection.
//
// Connections: keepalive probes reap peers that vanished without a word. At most 64 connections
// are served at once; one more evicts the connection silent longest among those that never sent
// a valid message (a shot, a heartbeat or a status), and only when every connection has sent one,
// the one silent longest of all. So neither idle peers nor a storm of connects can push out a
// connector that has spoken.
//
// A callback that throws is logged with its reason; the connection it ran for keeps working.
//
// Lifetime: hold the server in a std::shared_ptr (handlers keep it weakly; start() refuses a server
// that is not). Releasing a started server closes its listener and connections without a status.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "KestruneLaunchMonitorIO/OpenConnectResponsePacket.h"
#include "KestruneLaunchMonitorIO/OpenConnectShotPacket.h"

namespace asio {
class io_context;
}

class OpenConnectTCPServer : public std::enable_shared_from_this<OpenConnectTCPServer> {
public:
    using ShotCallback = std::function<void(const OpenConnectShotPacket&)>;
    using StatusCallback = std::function<void(const std::string&)>;
    // Refused messages, coalesced: one refusal's reason and its message's DeviceID when it could be
    // read, and `count` (at least 1), the refusals since the previous report, that one included.
    using RefusalCallback = std::function<void(const std::string& reason, const std::optional<std::string>& deviceID,
                                               std::size_t count)>;

    // TCP keepalive of every connection: the first probe after `idleSeconds` of silence, then one
    // every `intervalSeconds`; a peer that answers none of `probes` (or leaves replies unacknowledged
    // as long) is dropped. The defaults reap a vanished peer within about a minute.
    struct KeepAlive {
        int idleSeconds = 30;
        int intervalSeconds = 10;
        int probes = 3;
    };

    static constexpr std::size_t kMaxReadBytes = 65536;
    static constexpr std::size_t kMaxMessageBytes = 256 * 1024;
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::size_t kTurnBytes = 8192;
    static constexpr std::size_t kMaxRefusalsInARow = 256;
    static constexpr int kRefusalReportMs = 250;
    static constexpr int kStartWaitMs = 2000;
    static constexpr int kClientWaitMs = 2500;
    static constexpr std::size_t kClientReadBytes = 4096;
    static constexpr int64_t kReplyCode = 200;
    static constexpr const char* kReplyMessage = "Duneloft Pro received shot";

    // Stores the port (0 asks the system for a free one) and creates the queue; listens on nothing.
    explicit OpenConnectTCPServer(uint16_t port);
    ~OpenConnectTCPServer();
    OpenConnectTCPServer(const OpenConnectTCPServer&) = delete;
    OpenConnectTCPServer& operator=(const OpenConnectTCPServer&) = delete;

    // Opens the listener and blocks until it is ready or has failed, at most 2.0 s. Returns the bound
    // port once ready, the configured port after a failure or the time-out. A bind that fails (port
    // in use, no privilege for a port below 1024) is reported through the status and isListening;
    // only a socket that cannot be created at all throws (std::system_error).
    uint16_t start();
    // Closes the listener and every connection and reports "Open Connect stopped". When it returns
    // from a thread other than the queue, no callback is running and none will follow; do not call it
    // while holding a lock that the callbacks take.
    void stop();

    uint16_t port() const { return port_; }
    bool isListening() const { return isListening_.load(); }
    // DeviceID of the last message decoded on any connection.
    std::optional<std::string> connectedDeviceName() const;

    // Echoed in every reply; safe to read and write from any thread.
    std::string activeClubCode() const;
    void setActiveClubCode(std::string code);
    std::string activeHandedness() const;
    void setActiveHandedness(std::string handedness);

    void setOnShotReceived(ShotCallback callback);
    void setOnStatusChanged(StatusCallback callback);
    void setOnMessageRefused(RefusalCallback callback);
    // Applies to connections accepted afterwards.
    void setKeepAlive(KeepAlive keepAlive);

    // Decodes one JSON value as a shot message the way the server does: a missing "Units" reads as
    // "Yards", and "APIVersion" stands in for a missing "APIversion"; otherwise the message's own rules.
    // Options that say ContainsBallData or ContainsClubData false leave that record out.
    static std::optional<OpenConnectShotPacket> decodeMessage(std::string_view json);
    // The same, with the reason of a refusal in `reason` ("BallData.SpinAxis: required key is null").
    static std::optional<OpenConnectShotPacket> decodeMessage(std::string_view json, std::string& reason);

    // Sends one shot message to host:port and waits for one whole reply, at most 2.5 s in all.
    // Returns nothing on any failure or the time-out (the socket is closed either way). Blocks: never
    // call it on a server's queue.
    static std::optional<OpenConnectResponsePacket> sendShotPacket(const OpenConnectShotPacket& packet,
                                                                   const std::string& host, uint16_t port);

private:
    struct Connection;
    struct Listener;
    struct StartWait;
    struct RefusalReports;
    struct TurnReceiver;

    // Everything below runs on the queue.
    void openListener(StartWait& wait);
    void closeAll();
    void accept(const std::shared_ptr<Listener>& listener);
    void onAccepted(const std::shared_ptr<Listener>& listener, const std::shared_ptr<Connection>& connection,
                    std::error_code error);
    void evictForNewcomer();
    void read(const std::shared_ptr<Connection>& connection);
    void onRead(const std::shared_ptr<Connection>& connection, std::error_code error, std::size_t bytes);
    void takeTurn(const std::shared_ptr<Connection>& connection);
    void finishRead(const std::shared_ptr<Connection>& connection);
    void handleMessage(const std::shared_ptr<Connection>& connection, std::string_view json);
    [[gnu::noinline]] void handleParsable(const std::shared_ptr<Connection>& connection, std::string_view json);
    void refuse(const std::shared_ptr<Connection>& connection, std::string_view json, std::string_view reason);
    void noteRefusal(const Connection& connection, std::string_view json, std::string_view reason, bool closes);
    void reportRefusals();
    void send(const std::shared_ptr<Connection>& connection, std::string bytes);
    void writeNext(const std::shared_ptr<Connection>& connection);
    void onWritten(const std::shared_ptr<Connection>& connection, std::error_code error);
    void closeConnection(const std::shared_ptr<Connection>& connection);

    void reportStatus(const std::string& text);
    bool onQueue() const { return std::this_thread::get_id() == queueThreadId_; }

    const uint16_t port_;
    std::shared_ptr<asio::io_context> io_;
    std::shared_ptr<void> workGuard_;
    std::thread queueThread_;
    std::thread::id queueThreadId_;

    std::shared_ptr<Listener> listener_;  // queue only
    std::unique_ptr<RefusalReports> refusals_;  // queue only
    std::string reason_;  // queue only: the last decode's refusal reason, kept for its capacity
    OpenConnectResponsePacket reply_;  // queue only: the reply for the player as last seen
    std::string replyText_;            // queue only: reply_ encoded; empty until first needed

    mutable std::mutex lock_;  // guards activeConnections_ only
    std::vector<std::shared_ptr<Connection>> activeConnections_;

    std::atomic<bool> isListening_{false};

    mutable std::mutex stateLock_;  // guards the fields below
    std::optional<std::string> connectedDeviceName_;
    std::string activeClubCode_ = "DR";
    std::string activeHandedness_ = "RH";
    std::shared_ptr<const ShotCallback> onShotReceived_;
    std::shared_ptr<const StatusCallback> onStatusChanged_;
    std::shared_ptr<const RefusalCallback> onMessageRefused_;
    KeepAlive keepAlive_;
};
