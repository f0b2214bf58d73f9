/*
 * Checks each bounded Settings value against its range; largeText and clipboardOffer need no
 * check.
 */
#include "engine/settings.h"

#include "engine/jobs.h"

namespace dv {

bool validSettings(const Settings& s) {
    return s.atOnce >= minAtOnce && s.atOnce <= maxAtOnce && s.speedLimit >= 0 && s.speedLimit <= maxSpeedLimit &&
           (s.theme == "dark" || s.theme == "light" || s.theme == "system");
}

}  // namespace dv
