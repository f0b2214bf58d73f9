// The test program starts itself as the child of the process tests. Each
// mode reports what the child saw on its standard output.
//
//   --echo-args              its command line as CommandLineToArgvW and as the
//                            C runtime's wmain argv read it (see parseEcho)
//   --streams N              N bytes on stdout and on stderr, interleaved in
//                            small pieces, then exit status 7
//   --null-stdio             stdin must read as empty and stdout must accept
//                            a write: exit 0, else 3 (stdin) or 4 (stdout)
//   --print-env NAME         the value of NAME, a NUL, and how many entries of
//                            the environment block bear that name
//   --startup-info           "usesShowWindow=B show=N consoleWindow=B
//                            consoleProcesses=N" (how many processes share
//                            its console; 0 without one)
//   --spawn-grandchild       starts "--sleep" without a job of its own, prints
//                            its own and the grandchild's process id and a
//                            line feed, sleeps
//   --sleep                  prints its own process id and a line feed, sleeps
//   --wait-event NAME        prints its own process id and a line feed, waits
//                            for the named event and exits 6 (5 if it never came)
//   --exit N                 exits with status N
//   --read-input             reads its standard input to the end, exits 5
//   --hold FILE RELEASE      opens FILE without sharing deletion (as an
//                            ifstream or a virus scanner does), prints
//                            "held" and a line feed, and holds it until the
//                            file RELEASE exists
//   --lock FILE RELEASE      takes the extraction's lock on FILE (LockFileEx
//                            on its first byte), prints "locked" and a line
//                            feed, and holds it until RELEASE exists
//   --unpack-and-sleep       makes "_MEI<pid>2" with a file in it in its
//                            temporary folder, as a one-file yt-dlp.exe
//                            does, prints that folder and a line feed, sleeps
//
// Sleeping and waiting children end by themselves after two minutes, so a
// failed check never leaves a process behind for long. A child that ends by
// itself exits 0 (6 when it saw its event, 5 when not); one killed through
// its job exits 1, or 0 when its kill-on-close job closes under Wine: only 6
// proves that a child was alive to the end.
#pragma once
#include <string>
#include <vector>

namespace wt {

// Runs the child mode named by argv[1]; -1 when argv[1] names none.
int runChildMode(int argc, wchar_t** argv);

struct EchoedArgs {
    std::vector<std::string> shell;  // CommandLineToArgvW, program name first
    std::vector<std::string> crt;    // wmain's argv, program name first
    bool ok = false;                 // the output had the expected form
};
EchoedArgs parseEcho(const std::string& out);

// The byte the --streams child writes at position i of each stream. Every
// byte value occurs, "\r", "\n" and "\x1a" included, so a text-mode
// translation anywhere on the way shows.
inline char streamByte(bool err, size_t i) {
    return static_cast<char>(err ? (i * 7 + 3) & 0xff : (i * 13) & 0xff);
}

}  // namespace wt
