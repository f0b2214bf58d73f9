/*
 * Ties a child to a context and drains its pipes: collectAll reads standard output on the calling
 * thread while an ErrCollector reads standard error on its own thread, joins it, then waits for
 * the exit.
 */
#include "platform/process.h"

#include <algorithm>

#include "platform/thread.h"

namespace dv {

KillOnDone::KillOnDone(const ContextPtr& ctx, Process& p) : ctx_(ctx) {
    // The callback holds p by reference; the destructor removes it, so this object must end before
    // the Process.
    if (ctx_) id_ = ctx_->onDone([&p] { p.kill(); });
}

KillOnDone::~KillOnDone() {
    if (ctx_) ctx_->removeOnDone(id_);
}

ErrCollector::ErrCollector(Process& p) {
    reader_ = tryThread([this, &p] {
        char buf[16384];
        for (;;) {
            auto n = p.readErr(buf, sizeof buf);
            if (!n || n.value() == 0) break;
            text_.append(buf, n.value());
        }
    });
    if (!reader_) {
        p.kill();
        text_ = "no thread to read the program's error output";
    }
}

ErrCollector::~ErrCollector() {
    if (reader_ && reader_->joinable()) reader_->join();
}

std::string ErrCollector::take() {
    if (reader_ && reader_->joinable()) reader_->join();
    return std::move(text_);
}

Collected collectAll(Process& p, std::size_t maxOut) {
    Collected c;
    ErrCollector err(p);
    char buf[65536];
    for (;;) {
        auto n = p.readOut(buf, sizeof buf);
        if (!n || n.value() == 0) break;
        // out never exceeds maxOut, so this cannot underflow: with maxOut 100, 90 kept and 30
        // read, 10 are appended and outCut is set.
        const std::size_t room = maxOut - c.out.size();
        if (n.value() > room) c.outCut = true;
        c.out.append(buf, std::min(n.value(), room));
    }
    c.err = err.take();
    c.exit = p.wait();
    return c;
}

}  // namespace dv
