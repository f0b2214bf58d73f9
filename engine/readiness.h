// Whether the engine programs are in place. A first start extracts them
// (some 200 MB, 5 to 10 seconds) in the background while the page is
// already up; everything that starts an engine program waits here until
// they are ready, and the page shows the state.
#pragma once
#include <string>

#include "platform/context.h"
#include "platform/result.h"

namespace dv {

enum class EngineState { Preparing, Ready, Failed };

struct EngineStatus {
    EngineState state = EngineState::Ready;
    std::string error;  // the user's message when Failed
};

// Ready until start-up says otherwise, so that nothing waits where no
// extraction runs (a start with the engine in place, the tests).
EngineStatus engineStatus();
void setEnginePreparing();
void setEngineReady();
void setEngineFailed(const std::string& message);

// Waits until the engine is ready (no error), has failed (its message), or
// ctx ends first (the context's reason). A null ctx waits without a limit.
Status waitForEngine(const ContextPtr& ctx);

// The state as the page reads it: "preparing", "ready" or "failed".
std::string engineStateName(EngineState s);

}  // namespace dv
