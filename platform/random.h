// Bytes from the operating system's cryptographic random source.
#pragma once
#include <cstddef>

namespace dv {

// Fills buf; false when the system source failed.
bool systemRandom(unsigned char* buf, size_t len);

}  // namespace dv
