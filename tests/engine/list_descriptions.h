// Descriptions of lists as the real engine gives them, shared by the tests of
// the list model and of its reply.
#pragma once

namespace dv::test {

// A flat listing as a site with a page per video gives it (references), and
// a page of several videos as the generic extractor gives it (the videos
// themselves, whose "url" is the media file).
constexpr const char* flatList = R"J({
    "_type": "playlist", "id": "PL1", "title": "دروس النحو", "uploader": "قناة",
    "entries": [
        {"_type": "url", "ie_key": "Youtube", "id": "a", "url": "https://www.example.com/watch?v=a",
         "title": "الدرس الأول", "duration": 605.0,
         "thumbnails": [{"url": "https://i.example.com/a/1.jpg", "height": 90}, {"url": "https://i.example.com/a/2.jpg"}]},
        null,
        {"_type": "url", "url": "https://www.example.com/watch?v=c", "title": "الدرس\u202e التالت\n",
         "duration": "10:05", "thumbnail": 7},
        {"_type": "url_transparent", "url": "javascript:alert(1)", "title": 42},
        {"_type": "url", "url": "watch?v=e", "title": "relative"}
    ]})J";

constexpr const char* pageOfVideos = R"J({
    "_type": "playlist", "id": "page-two", "title": "Two videos", "thumbnail": null,
    "entries": [
        {"id": "page-two-1", "title": "Two videos (1)", "url": "http://127.0.0.1:9/clip.mp4",
         "formats": [{"format_id": "0", "url": "http://127.0.0.1:9/clip.mp4", "vcodec": null}],
         "subtitles": {"en": [{"url": "http://127.0.0.1:9/en.vtt", "ext": "vtt"}],
                       "ar": [{"url": "http://127.0.0.1:9/ar.vtt", "ext": "vtt", "name": "العربية"}]}},
        {"id": "page-two-2", "title": "Two videos (2)", "url": "http://127.0.0.1:9/long.mp4",
         "subtitles": {"ar": [{"url": "http://127.0.0.1:9/ar2.vtt", "ext": "vtt"}], "fr": "not a list"}}
    ]})J";

}  // namespace dv::test
