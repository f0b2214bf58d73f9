// The loopback HTTP/1.1 server. All sockets are served asynchronously by one
// I/O thread, so a connection costs a socket and a few kilobytes, never a
// thread: a flood of slow or idle connections cannot starve the page. A
// handler the route table calls quick runs on the I/O thread; every other
// one (the engine calls take seconds to minutes) runs on a thread of its own
// and hands its reply back to the I/O thread. Time
// limits close connections that send too slowly or sit idle; a connection
// from another user's process is closed unread (see platform/peer_owner.h); beyond the
// connection cap the oldest connection still waiting for its request makes
// room, and when every connection is busy a new one gets 503. The Host check
// runs before routing.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/peer_owner.h"
#include "platform/result.h"
#include "server/router.h"

namespace dv {

struct ServerLimits {
    std::size_t headerBytes = 64 * 1024;    // request line and headers
    std::uint64_t bodyBytes = 1024 * 1024;  // the largest body any route reads is a small JSON object
    // A request must be whole this long after the server began to wait for
    // it (a new connection) or after its first byte (a kept connection).
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
    // A kept connection may wait this long for its next request.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(30);
    // A reply must be taken by the client within this time.
    std::chrono::milliseconds writeTimeout = std::chrono::seconds(30);
    // Connections served at once; 0 takes it from the descriptor limit.
    std::size_t maxConnections = 0;
    // Asked of every accepted connection before a byte of it is read: false
    // closes it at once. By default only this program's own user gets in.
    bool (*peerAllowed)(std::uint16_t ourPort, std::uint16_t peerPort) = loopbackPeerIsOurs;
};

class Listener {
public:
    // Opens 127.0.0.1 on port when it is free (and not 0), else on a port
    // chosen by the system.
    static Result<std::unique_ptr<Listener>> open(int port = 0);
    int port() const;
    // Closes the listener and every connection; serve() returns once the
    // handlers still running have ended. Any thread.
    void stop();
    ~Listener();

    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Serves until the listener fails or is stopped; the router must outlive the
// server.
void serve(Listener& l, const Router& r, const ServerLimits& limits = {});

// Raises the soft limit on open descriptors towards the hard one (POSIX),
// and returns the limit in force; 0 where the system sets none (Windows).
std::size_t raiseDescriptorLimit();

}  // namespace dv
