// The engine archive embedded at build time, read in place.
#include "app/engine_archive.h"

extern "C" {
extern const char dv_blob_engine_archive[];
extern const char dv_blob_engine_archive_end[];
}

namespace dv {

std::string_view engineArchive() {
    return {dv_blob_engine_archive, static_cast<size_t>(dv_blob_engine_archive_end - dv_blob_engine_archive)};
}

}  // namespace dv
