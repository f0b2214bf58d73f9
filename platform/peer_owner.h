// Who is at the other end of a loopback TCP connection.
//
// Why: every local user can reach 127.0.0.1, and every local user can read
// the command lines of our processes (/proc/PID/cmdline), where the window's
// one-time code travels. A connection from a process of another user is
// closed as soon as it is accepted, before a byte of it is read, so that a
// code or token in a stranger's hands opens nothing.
#pragma once
#include <cstdint>

namespace dv {

// True when the client socket of the connection 127.0.0.1:peerPort ->
// 127.0.0.1:ourPort belongs to this program's own user: on Linux the socket's
// owner uid (asked of the kernel by NETLINK_SOCK_DIAG, else read from
// /proc/net/tcp and tcp6) equals our effective uid; on Windows the process
// that owns it (GetExtendedTcpTable) runs under our user's SID. False when
// the owner cannot be found (the client has already gone, for one).
bool loopbackPeerIsOurs(std::uint16_t ourPort, std::uint16_t peerPort);

#ifndef _WIN32
// The owner uid that /proc/net/tcp or tcp6 text gives for the socket whose
// local end is loopback:localPort and remote end loopback:remotePort
// (IPv4 127.0.0.1, or its IPv6-mapped form); -1 when no line matches.
// Apart for testing.
long ownerUidInProcNet(const char* text, std::uint16_t localPort, std::uint16_t remotePort);
#endif

}  // namespace dv
