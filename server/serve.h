// The loopback HTTP/1.1 server: one thread per connection, persistent
// connections, no time limits; the Host check runs before routing.
#pragma once
#include <memory>

#include "platform/result.h"
#include "server/router.h"

namespace dv {

class Listener {
public:
    // Opens 127.0.0.1 with a port chosen by the system.
    static Result<std::unique_ptr<Listener>> open();
    int port() const;
    ~Listener();

    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Serves until the listener fails; the router must outlive the server.
void serve(Listener& l, const Router& r);

}  // namespace dv
