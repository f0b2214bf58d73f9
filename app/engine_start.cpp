#include "app/engine_start.h"

#include <cstdlib>

#include "app/extract.h"
#include "desktop/dialogs.h"
#include "engine/readiness.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace dv {

namespace {

void prepare(void (*cleanup)()) {
    Status s = extractEngine();
    if (s) {
        setEngineReady();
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

std::string engineErrorMessage(const std::string& error) { return "مقدرتش أجهّز المحرك: " + error; }

void engineStarting() { setEnginePreparing(); }

void prepareEngineInBackground(void (*cleanup)()) {
    if (!runDetached([cleanup] { prepare(cleanup); })) prepare(cleanup);
}

}  // namespace dv
