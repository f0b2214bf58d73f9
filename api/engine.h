// "/api/engine": whether the engine programs are in place yet, so that the
// page can say «بجهّز المحرك...» while a first start extracts them.
#pragma once
#include "server/http.h"

namespace dv {

// {"error": the message when extraction failed else "", "state":
// "preparing", "ready" or "failed"}. Answers at once, never waits.
Handler engineHandler();

}  // namespace dv
