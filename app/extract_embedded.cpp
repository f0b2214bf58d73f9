// Apart from extract.cpp so that tests of the extraction do not link the
// embedded archive, some 90 MB, into their executable.
#include <cstdint>

#include "app/dirs.h"
#include "app/engine_archive.h"
#include "app/extract.h"
#include "engine/runner.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace dv {

namespace {

// The archive's pages, read once for the extraction, would otherwise stay
// resident for the life of the process; they are clean pages of the program
// file, so giving them back only means reading them again if ever needed.
void releasePages(std::string_view bytes) {
#ifndef _WIN32
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = (start + bytes.size()) & ~(page - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
    // On pages that were never locked this takes them out of the working set.
    (void)::VirtualUnlock(const_cast<char*>(bytes.data()), bytes.size());
#endif
}

}  // namespace

bool engineInPlace() {
    const bool in = engineInPlaceFrom(engineArchive(), engineFolder);
    releasePages(engineArchive());
    return in;
}

Status extractEngine() {
    Status s = extractEngineFrom(engineArchive(), engineFolder);
    releasePages(engineArchive());
    return s;
}

}  // namespace dv
