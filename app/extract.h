// Writes the engine programs out of the embedded archive into engineDir.
#pragma once
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dv {

// Writes every entry of the engine archive that is not yet present in
// engineDir (app/dirs.h). Its error text is the platform's or the zip
// reader's; start-up shows it after its own sentence.
Status extractEngine();

// The same for any archive and folder. An entry counts as present as soon as
// anything of its name exists in dir, whatever its size or content: once
// written, a file is never touched again (yt-dlp may have updated itself).
// A missing one is written as "<name>.part" with permission 0755 and then
// renamed onto its name; the first error ends the walk and is returned, and
// a ".part" left by a failed or interrupted copy is overwritten next time.
// Only the last element of an entry's name is used.
//
// Two processes starting at the same moment take turns through an OS lock on
// ".extract.lock" in dir, taken only when something is missing.
Status extractEngineFrom(std::string_view archive, const std::string& dir);

}  // namespace dv
