// Compiled bytecode for a yt-dlp that is a Python zip application (the
// Linux engine). Python never caches bytecode for code in a zip, so without
// it every yt-dlp run compiles its sources first: about half of a short run.
// The archive's yt-dlp carries bytecode; a self-update brings a file without
// it, and another Python version than the build's cannot use it.
#pragma once
#include "platform/context.h"
#include "platform/result.h"

namespace dv {

// Gives the yt-dlp of the engine folder bytecode of the interpreter it runs
// under, when it is a zipapp that lacks it: engine/ytdlp_bytecode.py, run by
// the interpreter named on the file's "#!" line, rewrites the file through
// "<name>.part" and a rename. Anything else (yt-dlp.exe, a file that is no
// zip) is left alone. The caller holds updateMu: nothing else may replace
// the file meanwhile.
Status prepareBytecode(const ContextPtr& ctx);

}  // namespace dv
