// The Linux engine is a Python zip application: a "#!" line naming the
// interpreter, followed by a zip with the sources. Two things run Python
// code of ours against it (bytecode.h, warm_run.h), and both need the
// interpreter command of that line.
#pragma once
#include <string>
#include <vector>

namespace dv {

// The words of the "#!" line of a Python zip application (a zip end
// record, a python among the words), e.g. {"/usr/bin/env", "python3"};
// empty for any other file: a PyInstaller yt-dlp.exe, a script, a file
// that is not there.
std::vector<std::string> zipappInterpreter(const std::string& path);

}  // namespace dv
