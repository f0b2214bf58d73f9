// Writes the engine programs out of the embedded archive into engineFolder.
#pragma once
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dv {

// The archive's recipe entry: {"deno": ..., "ffmpeg": ..., "yt-dlp": ...},
// the versions of the programs it carries (scripts/make_engine_archive.py).
// Extracted like any other entry.
inline constexpr std::string_view engineRecipeName = "engine.json";

// The file in the engine folder that names the archive extracted there last.
inline constexpr std::string_view archiveStampName = ".archive-stamp";

// Writes every entry of the engine archive that is missing or outdated in
// engineFolder (engine/runner.h). Its error text is the platform's or the zip
// reader's; start-up shows it after its own sentence.
Status extractEngine();

// The same for any archive and folder.
//
// A folder that holds the files of this very archive, as its stamp file
// says, is left alone at the cost of one status query per entry. Otherwise
// (a first start, a file gone, or a newer release of the program with a
// different archive):
//  - a missing entry is written as "<name>.part" with permission 0755 and
//    then renamed onto its name; the first error ends the walk and is
//    returned, and a ".part" left by a failed or interrupted copy is
//    overwritten next time;
//  - a present file whose size or CRC-32 differs from the entry is replaced
//    the same way; when that fails the old file stays, nothing is returned,
//    and the next start tries again;
//  - yt-dlp is the exception: it updates itself, so a present one is
//    replaced only when the recipe's yt-dlp version is later than the one
//    recorded for it (engine/ytdlp_record.h), never downgraded;
//  - a folder of an entry's name is left as it is.
// The stamp is written once every entry is in place. Only the last element
// of an entry's name is used.
//
// Two processes starting at the same moment take turns through an OS lock on
// ".extract.lock" in dir, taken only when something is to be done.
Status extractEngineFrom(std::string_view archive, const std::string& dir);

// True when dir holds the files of this very archive, as its stamp file
// says, every entry present: extractEngineFrom would do nothing.
bool engineInPlaceFrom(std::string_view archive, const std::string& dir);
bool engineInPlace();  // the embedded archive in engineFolder

// The stamp of an archive: one line per file entry with its name, CRC-32 and
// size. An error when the archive cannot be read.
Result<std::string> archiveStamp(std::string_view archive);

}  // namespace dv
