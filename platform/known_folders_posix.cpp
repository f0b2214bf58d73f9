/*
 * Off Windows no Downloads folder is known: the answer stays empty.
 */
#include "platform/known_folders.h"

namespace dv {

std::string knownDownloadsFolder() { return {}; }

}  // namespace dv
