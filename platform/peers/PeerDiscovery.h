#pragma once
// Finding the other players of a local network: each open room advertises a service type, its peer
// id, display name, session port and a few key-value entries; a browser reports the peers of one
// service type as they appear and as they go quiet. A DNS-SD back end could stand behind this too.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct PeerAdvert {
    std::string serviceType;  // e.g. "ks-dusktide-v9"
    std::string peerId;       // lower-case hex, at most 32 digits
    std::string displayName;
    uint16_t sessionPort = 0;
    std::map<std::string, std::string> info;  // small: at most 8 entries of short texts
};

// A peer seen by the browser; names and entries are cleaned of control characters and bounded.
struct FoundPeer {
    std::string peerId;
    std::string displayName;
    std::string host;  // numeric address the advert came from
    uint16_t sessionPort = 0;
    std::map<std::string, std::string> info;

    bool operator==(const FoundPeer&) const = default;
};

class PeerDiscovery {
public:
    // All run on the discovery's own thread.
    using Found = std::function<void(const FoundPeer&)>;
    using Lost = std::function<void(const std::string& peerId)>;
    // The reason discovery stopped working (a socket that cannot open, a beacon that cannot be
    // sent), or an empty text once it works again.
    using Failed = std::function<void(const std::string& reason)>;

    virtual ~PeerDiscovery() = default;

    // Announces `advert` until stopped (replacing an earlier advert).
    virtual void startAdvertising(const PeerAdvert& advert) = 0;
    virtual void stopAdvertising() = 0;
    // Reports peers of `serviceType` other than `ownPeerId`: found once, lost when not heard for a
    // while; a peer whose advert changes is lost and found again. After stopBrowsing() returns no
    // callback runs.
    virtual void startBrowsing(const std::string& serviceType, const std::string& ownPeerId, Found found,
                               Lost lost) = 0;
    virtual void stopBrowsing() = 0;

    // Why discovery does not work right now; empty while it does. Any thread.
    virtual std::string lastError() const = 0;
    // Called whenever lastError() changes; set it before startAdvertising(). Once
    // stopAdvertising() returns it is not called again (and must be set anew).
    virtual void setOnError(Failed failed) = 0;
};
