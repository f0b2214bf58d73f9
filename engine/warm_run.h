// One engine process started ahead of the request that needs it. Starting
// the interpreter and importing yt-dlp is about half of a link's analysis;
// a process started with the analysis arguments and "-a -" does that while
// the user is still choosing a link, then reads the link from its standard
// input and goes on as a fresh run would. A zipapp yt-dlp (the Linux
// engine) also compiles every site's link pattern before it reads the link
// (engine/ytdlp_warm.py): most of what is left of an analysis of a link no
// site claims. yt-dlp.exe cannot run code of ours; it only saves its start.
//
// At most one waits. It is an ordinary engine child (its own process group
// or job, killed with the program however the program ends, killed by
// killChildTrees) with the same arguments every run begins with (ytChild).
// While it waits it holds no lock of this program and no file but the
// engine's own. It is started under updateMu; the self-update ends it
// before it replaces the engine file (which Windows would refuse under a
// running yt-dlp.exe), and a stamp of the file taken at its start must
// still match when it is taken, so that it never answers for an engine
// replaced meanwhile (by the bytecode preparation's rename, say).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace dv {

// Starts the waiting process with these arguments on a background thread,
// unless one waits or is being started already. Returns at once. The
// process starts once the engine is in place and no engine work holds
// updateMu.
void startWarmRun(std::vector<std::string> args);

// Ends the waiting process (or the one being started), if any: the page
// went idle, or the engine file is about to change.
void endWarmRun();

// The waiting process, when it was started with exactly these arguments
// from the engine file as it is now; nullptr otherwise (a fresh run is then
// needed). It is the caller's from here on: its standard input is the
// pipe to write the link into (at most inPipeRoom bytes; watched, see
// Process::unreadIn), standard output and error are pipes.
std::unique_ptr<Process> takeWarmRun(const std::vector<std::string>& args);

// The arguments that make a waiting run read its link from standard input.
inline const std::vector<std::string> warmLinkArgs = {"-a", "-"};

}  // namespace dv
