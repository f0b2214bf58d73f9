#include "app/engine_start.h"

#include <cstdlib>

#include "app/extract.h"
#include "desktop/dialogs.h"
#include "engine/readiness.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/messages.h"

namespace dv {

namespace {

void prepare(const std::function<void()>& ready, const std::function<void()>& cleanup) {
    Status s = extractEngine();
    if (s) {
        setEngineReady();
        if (ready) ready();
        return;
    }
    const std::string message = engineErrorMessage(s.error().text);
    // The page (if one is open) shows it from here on.
    setEngineFailed(message);
    msgBox(message);
    killChildTrees();
    if (cleanup) cleanup();
    std::_Exit(1);
}

}  // namespace

std::string engineErrorMessage(const std::string& error) { return std::string(msg::cannotPrepareEngine) + error; }

void engineStarting() { setEnginePreparing(); }

void prepareEngineInBackground(std::function<void()> ready, std::function<void()> cleanup) {
    // A warm start, with every file in place, costs a small read and a status
    // query per file: done on this thread, the start-up line follows without
    // a hop to another thread, which on a busy machine means waiting for a
    // CPU.
    if (engineInPlace()) {
        setEngineReady();
        if (ready) ready();
        return;
    }
    if (!runDetached([ready, cleanup] { prepare(ready, cleanup); })) prepare(ready, cleanup);
}

}  // namespace dv
