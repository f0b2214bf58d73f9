/*
 * Reads the machine's LongPathsEnabled DWORD from the registry; any failure to read it, an unset
 * or non-DWORD value included, gives nullopt.
 */
#include <windows.h>

#include "platform/long_paths.h"

namespace dv {

std::optional<std::uint32_t> readLongPathPolicy() {
    DWORD value = 0, size = sizeof value;
    const LSTATUS st = RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem",
                                    L"LongPathsEnabled", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (st != ERROR_SUCCESS) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace dv
