// Recording a live broadcast with ffmpeg: where the stream is read from (as
// the engine resolves it) and the command lines. Pure: no process here.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dv {

// One stream to read: an http(s) link and the request headers the site
// wants with it.
struct StreamInput {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
};

// What a recording reads: one stream with picture and sound, or a picture
// stream and a sound stream; and the title the engine gave.
struct StreamTarget {
    std::vector<StreamInput> inputs;  // one or two
    std::string title;
};

// The format selection the engine resolves a live source with.
std::vector<std::string> resolveArgs(const std::string& url);

// Reads the engine's "-J" description of the chosen format(s): "url" and
// "http_headers", or "requested_formats" with one entry each. nullopt when
// it is not of that form or a link is not http(s).
std::optional<StreamTarget> decodeStreamTarget(std::string_view json);

// ffmpeg's "-headers" value: "Name: value\r\n" per header. A header whose
// name is not a token or whose value holds a control character is left out
// (it could end the header block and add its own).
std::string headerBlock(const std::vector<std::pair<std::string, std::string>>& headers);

// ffmpeg reads the stream from now on and copies it, as it comes, into an
// MPEG-TS file (readable up to its last packet however the recorder ends).
// Only network protocols are allowed: a playlist never reaches a local file.
// ffmpeg ends on "q" on its standard input.
std::vector<std::string> recordArgs(const StreamTarget& t, const std::string& tsPath);

// The finished recording into MP4, unchanged streams, index at the front.
std::vector<std::string> remuxArgs(const std::string& tsPath, const std::string& mp4Path);


}  // namespace dv
