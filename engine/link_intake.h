// The link in what a user pasted: share text ("شوف الفيديو ده https://..."),
// a link with its scheme in capitals, or a bare "www.site.com/watch?v=...".
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace dv {

// The link to fetch, always beginning with "http://" or "https://" in lower
// case (so that yt-dlp never reads it as an option); nullopt when the text
// holds none:
// - the first "http://" or "https://" in the text, its scheme in any letter
//   case, up to the next white space; punctuation of the sentence around it
//   (a full stop, a comma, quotes, a closing bracket without its opening
//   one) is left out;
// - else the first word that is a bare host with a dot and a path
//   ("www.site.com/watch?v=1", "site.co/x"), with "https://" put in front.
// Anything else (a word, a path, "ftp://...", "javascript:...") is none.
std::optional<std::string> linkFromPaste(std::string_view text);

}  // namespace dv
