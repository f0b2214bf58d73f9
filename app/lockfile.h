// "lock.json": where the serving instance listens and its token, so that a
// later start can hand the user over to it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace dv {

struct lockInfo {
    std::int64_t Port = 0;
    std::string Token;
};

std::string encodeLock(const lockInfo& l);
std::optional<lockInfo> decodeLock(const std::string& text);

std::string lockPath();
void writeLock(const lockInfo& l);   // permission 0600; errors ignored
void removeLock();

// Asks the instance on port for "/api/ping" with its token, within the
// 2-second limit for the whole exchange. The reply status, or -1.
int probeInstance(std::int64_t port, const std::string& token);

}  // namespace dv
