// "lock.json": where the serving instance listens and its token, so that a
// later start can hand the user over to it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace dv {

struct LockInfo {
    std::int64_t port = 0;
    std::string token;
};

std::string encodeLock(const LockInfo& l);
std::optional<LockInfo> decodeLock(const std::string& text);

std::string lockPath();
void writeLock(const LockInfo& l);   // permission 0600; errors ignored
void removeLock();  // only when it names this instance (its token)

// The hand-off probe, within the 2-second limit for the whole exchange: the
// instance on port must prove that it knows token (it answers a fresh nonce
// with instanceProof), and then gets the proof that we know it too in
// return for a one-time code that opens a window on it. The token itself is
// never sent, so a stranger that took over a dead instance's port learns
// nothing. The code and whether a page of the instance is open (it pinged
// lately), or nullopt when the port does not answer as that instance.
struct HandOffReply {
    std::string code;
    bool pageOpen = false;
};
std::optional<HandOffReply> handOffCode(std::int64_t port, const std::string& token);

}  // namespace dv
