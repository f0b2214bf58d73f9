// Dorvala: a video downloader whose window is a page served on 127.0.0.1.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    std::_Exit(dv::runProgram());
}
#else
#include <malloc.h>

int main(int argc, char** argv) {
    // Every thread that allocates gets a malloc arena of its own, up to eight
    // per core, and an arena stays mapped after its thread ends: a thousand
    // short jobs left some 17 of them (about 9 MiB). Two arenas keep the
    // memory a busy hour leaves behind close to the idle figure; the
    // program's threads mostly wait.
    mallopt(M_ARENA_MAX, 2);
    // This executable started again as the reaper of its children's groups.
    if (argc == 2 && std::strcmp(argv[1], dv::reaperFlag) == 0) std::_Exit(dv::runChildReaper());
    // A parent that stops reading our output must not end the program; a
    // failed write is simply lost. Children get the default back at spawn.
    std::signal(SIGPIPE, SIG_IGN);
    // Detached server and job threads may still run: end without unwinding them.
    std::_Exit(dv::runProgram());
}
#endif
