// SHA-256 and HMAC-SHA256: the page's content hashes and the hand-off proof.
// Small and portable, the same code on every system.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dv {

using Digest256 = std::array<unsigned char, 32>;

class Sha256 {
public:
    Sha256();
    void update(std::string_view data);
    Digest256 finish();  // the object is spent afterwards

private:
    void block(const unsigned char* p);
    std::array<std::uint32_t, 8> h_;
    unsigned char buf_[64];
    std::size_t used_ = 0;
    std::uint64_t bytes_ = 0;
};

Digest256 sha256(std::string_view data);
Digest256 hmacSha256(std::string_view key, std::string_view message);

std::string toHex(const Digest256& d);     // 64 lower-case digits
std::string toBase64(const Digest256& d);  // 44 characters, padded

}  // namespace dv
