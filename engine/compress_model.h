// ffmpeg's command lines for compressing a downloaded video, and how its
// output is read.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dv {

struct Level {
    std::string crf;     // libx264 constant-quality value
    std::string height;  // picture height cap
};

// Levels 1-3 of the page; nullopt for any other number.
std::optional<Level> compressLevel(std::int64_t level);

// The input path without its extension, followed by " (مضغوط).mp4". The
// extension starts at the last "." of the file name; a dot in a folder name
// does not count.
std::string compressedPath(const std::string& input);

// Re-encodes to H.264 and AAC in an MP4 with its index at the start, and
// reports progress on standard output as key=value lines. Only a moving
// picture is taken: a file without one makes ffmpeg fail rather than turn
// sound into a "video". Embedded subtitles are kept.
std::vector<std::string> compressArgs(const std::string& input, const std::string& output, const Level& l);

// ffmpeg describes the input on standard error (and fails, as no output is named).
std::vector<std::string> durationProbeArgs(const std::string& input);

// Seconds from the first "Duration: H:MM:SS.ss" of ffmpeg's description; 0 when none.
double parseDuration(std::string_view ffmpegStderr);

// Whether ffmpeg's description names a picture stream that moves (cover art
// of a sound file is an "attached pic" and does not count), and a sound one.
bool describesVideo(std::string_view ffmpegStderr);
bool describesAudio(std::string_view ffmpegStderr);

// The percent that an "out_time_us=" progress line stands for, from 0 and
// held below 100 while ffmpeg runs. nullopt for every other line (lines are not
// trimmed), and for every line when the duration is unknown (<= 0).
std::optional<double> outTimePercent(std::string_view line, double duration);

}  // namespace dv
