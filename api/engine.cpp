/*
 * Answers "/api/engine" with the engine's current state name and error text, read fresh per
 * request.
 */
#include "api/engine.h"

#include "engine/readiness.h"
#include "server/replies.h"

namespace dv {

Handler engineHandler() {
    return [](const Request&, Reply& rep) {
        EngineStatus s = engineStatus();
        jsonOut(rep, Json{{"state", engineStateName(s.state)}, {"error", s.error}});
    };
}

}  // namespace dv
