// Preparing the engine at start without keeping the user waiting: the page
// opens first, and the engine programs are extracted (on a first start some
// 200 MB, 5 to 10 seconds) on a thread of their own. Until they are in
// place the page says so, and whatever needs the engine waits for them
// (engine/readiness.h).
#pragma once
#include <functional>
#include <string>

namespace dv {

// Marks the engine as being prepared. Called before the server starts, so
// that no request sees it ready too early.
void engineStarting();

// Extracts the engine on a thread of its own (on this one when the system
// refuses a thread), then runs ready. With the engine in place already
// (nothing to extract) ready runs at once on this thread. A failure is shown in the page and in
// the message box; once the box is closed, every engine child is killed,
// cleanup runs and the program ends with status 1.
void prepareEngineInBackground(std::function<void()> ready, std::function<void()> cleanup);

// The message shown for an extraction error.
std::string engineErrorMessage(const std::string& error);

}  // namespace dv
