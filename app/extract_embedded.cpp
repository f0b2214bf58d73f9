// Apart from extract.cpp so that tests of the extraction do not link the
// embedded archive, some 90 MB, into their executable.
#include "app/dirs.h"
#include "app/engine_archive.h"
#include "app/extract.h"

namespace dv {

Status extractEngine() { return extractEngineFrom(engineArchive(), engineDir); }

}  // namespace dv
