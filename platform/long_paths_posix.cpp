#include "platform/long_paths.h"

namespace dv {

// Paths here have no such limit; nothing asks.
std::optional<std::uint32_t> readLongPathPolicy() { return std::nullopt; }

}  // namespace dv
