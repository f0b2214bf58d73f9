// How the program ends when it is told to. SIGTERM, SIGINT and SIGHUP (a
// closed terminal) end it with status 0, after every engine child is killed
// and the cleanup is done (the lock file removed). The browser window, which
// was started to outlive the program, stays.
#pragma once

namespace dv {

// Call first at start, before any other thread exists: the signals are
// blocked in every thread and taken by one thread of its own, so that the
// cleanup runs as ordinary code, not in a signal handler. Also enables the
// reaper that kills the engine's children when the program dies otherwise
// (SIGKILL). Does nothing on Windows, where the children sit in kill-on-close
// jobs and a program without a console gets none of these signals.
void watchEndSignals();

// What else an ending signal undoes, once the children are killed; set it as
// soon as there is something to undo (the lock file is written).
void onEndSignal(void (*cleanup)());

}  // namespace dv
