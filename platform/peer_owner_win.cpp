#include "platform/peer_owner.h"

#include <cstring>
#include <memory>
#include <vector>

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

namespace dv {

namespace {

// The extended table, grown until it fits (connections come and go between calls).
template <class Table>
std::vector<char> tcpTable(ULONG family) {
    std::vector<char> buf(16 * 1024);
    for (int tries = 0; tries < 8; ++tries) {
        ULONG size = static_cast<ULONG>(buf.size());
        const DWORD rc = GetExtendedTcpTable(buf.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        if (rc == NO_ERROR) return buf;
        if (rc != ERROR_INSUFFICIENT_BUFFER) return {};
        buf.resize(size + 4096);
    }
    return {};
}

// The process that owns the client socket 127.0.0.1:peerPort -> 127.0.0.1:ourPort.
bool owningPid(std::uint16_t ourPort, std::uint16_t peerPort, DWORD& pid) {
    const auto loop = htonl(INADDR_LOOPBACK);
    auto v4 = tcpTable<MIB_TCPTABLE_OWNER_PID>(AF_INET);
    if (!v4.empty()) {
        const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const auto& r = t->table[i];
            if (r.dwLocalAddr == loop && r.dwRemoteAddr == loop && ntohs(static_cast<u_short>(r.dwLocalPort)) == peerPort &&
                ntohs(static_cast<u_short>(r.dwRemotePort)) == ourPort) {
                pid = r.dwOwningPid;
                return true;
            }
        }
    }
    // A dual-stack IPv6 client shows as ::ffff:127.0.0.1.
    static const UCHAR mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    auto v6 = tcpTable<MIB_TCP6TABLE_OWNER_PID>(AF_INET6);
    if (!v6.empty()) {
        const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const auto& r = t->table[i];
            if (std::memcmp(r.ucLocalAddr, mapped, 16) == 0 && std::memcmp(r.ucRemoteAddr, mapped, 16) == 0 &&
                ntohs(static_cast<u_short>(r.dwLocalPort)) == peerPort &&
                ntohs(static_cast<u_short>(r.dwRemotePort)) == ourPort) {
                pid = r.dwOwningPid;
                return true;
            }
        }
    }
    return false;
}

// The user SID of a process's token; empty when it cannot be read (a process
// of another user usually cannot be opened at all).
std::vector<char> tokenUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    std::vector<char> buf(256);
    DWORD size = 0;
    bool ok = GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &size);
    if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buf.resize(size);
        ok = GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &size);
    }
    CloseHandle(token);
    if (!ok) return {};
    return buf;
}

PSID sidOf(std::vector<char>& tu) { return reinterpret_cast<TOKEN_USER*>(tu.data())->User.Sid; }

// Wine lists in its tables only the sockets of Wine's own processes; a
// connection from a Linux program shows an owner of 0. Wine keeps no
// Windows users apart anyway (every Wine process is the Unix user who
// started it), so there the unknown owner is let through.
bool underWine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

}  // namespace

bool loopbackPeerIsOurs(std::uint16_t ourPort, std::uint16_t peerPort) {
    DWORD pid = 0;
    if (!owningPid(ourPort, peerPort, pid)) return false;
    if (pid == GetCurrentProcessId()) return true;
    if (pid == 0) return underWine();
    static std::vector<char> mine = tokenUser(GetCurrentProcess());
    if (mine.empty()) return false;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return false;
    auto theirs = tokenUser(h);
    CloseHandle(h);
    return !theirs.empty() && EqualSid(sidOf(mine), sidOf(theirs));
}

}  // namespace dv
