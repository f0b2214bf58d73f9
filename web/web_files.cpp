// Maps the names of the page tree to the bytes embedded at build time.
#include "server/web_files.h"

extern "C" {
extern const char dv_blob_index_html[];
extern const char dv_blob_index_html_end[];
extern const char dv_blob_cairo_ttf[];
extern const char dv_blob_cairo_ttf_end[];
extern const char dv_blob_favicon_ico[];
extern const char dv_blob_favicon_ico_end[];
extern const char dv_blob_icon_32_png[];
extern const char dv_blob_icon_32_png_end[];
extern const char dv_blob_icon_192_png[];
extern const char dv_blob_icon_192_png_end[];
}

namespace dv {

std::optional<std::string_view> webFile(std::string_view name) {
    auto blob = [](const char* b, const char* e) { return std::string_view(b, static_cast<size_t>(e - b)); };
    if (name == "index.html") return blob(dv_blob_index_html, dv_blob_index_html_end);
    if (name == "Cairo.ttf") return blob(dv_blob_cairo_ttf, dv_blob_cairo_ttf_end);
    if (name == "favicon.ico") return blob(dv_blob_favicon_ico, dv_blob_favicon_ico_end);
    if (name == "icon-32.png") return blob(dv_blob_icon_32_png, dv_blob_icon_32_png_end);
    if (name == "icon-192.png") return blob(dv_blob_icon_192_png, dv_blob_icon_192_png_end);
    return std::nullopt;
}

}  // namespace dv
