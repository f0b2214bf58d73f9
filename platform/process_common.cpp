#include <thread>

#include "platform/process.h"

namespace dv {

KillOnDone::KillOnDone(const ContextPtr& ctx, Process& p) : ctx_(ctx) {
    if (ctx_) id_ = ctx_->onDone([&p] { p.kill(); });
}

KillOnDone::~KillOnDone() {
    if (ctx_) ctx_->removeOnDone(id_);
}

Collected collectAll(Process& p) {
    Collected c;
    std::thread errReader([&] {
        char buf[16384];
        for (;;) {
            auto n = p.readErr(buf, sizeof buf);
            if (!n || n.value() == 0) break;
            c.err.append(buf, n.value());
        }
    });
    char buf[65536];
    for (;;) {
        auto n = p.readOut(buf, sizeof buf);
        if (!n || n.value() == 0) break;
        c.out.append(buf, n.value());
    }
    errReader.join();
    c.exit = p.wait();
    return c;
}

}  // namespace dv
