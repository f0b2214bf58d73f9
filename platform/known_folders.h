// Folders that the system knows by their role rather than by a fixed path.
#pragma once
#include <string>

namespace dv {

// The user's Downloads folder as Windows records it: a moved one, or one
// that OneDrive keeps, included. Empty where the system does not say (and
// on systems other than Windows).
std::string knownDownloadsFolder();

}  // namespace dv
