/*
 * Serves "/api/settings": any request answers with the settings that load returns, and a POST
 * first merges its body over the loaded settings, checks the result and saves it. settingsJson
 * writes the five settings the page sees, and decodeSettings does the merge and the range checks.
 */
#include "api/settings.h"

#include "server/replies.h"

namespace dv {

OrderedJson settingsJson(const Settings& s) {
    OrderedJson j;
    j["atOnce"] = s.atOnce;
    j["speedLimit"] = s.speedLimit;
    j["theme"] = s.theme;
    j["largeText"] = s.largeText;
    j["clipboardOffer"] = s.clipboardOffer;
    return j;
}

std::optional<Settings> decodeSettings(std::string_view text, const Settings& base) {
    auto v = parseJson(text);
    if (!v || !v->is_object()) return std::nullopt;
    // Starting from base, any member the decoder does not write keeps its loaded value.
    Settings s = base;
    // Read into a 64-bit temporary so the range check runs before narrowing to int: 5000 and -1
    // are refused, 3 is kept.
    std::int64_t atOnce = s.atOnce;
    // A null counts as read and leaves the flag as it was; any other non-boolean fails the whole
    // decode.
    auto flag = [](bool& out) {
        return [&out](const OrderedJson& x) {
            if (x.is_null()) return true;
            if (!x.is_boolean()) return false;
            out = x.get<bool>();
            return true;
        };
    };
    const bool read = FieldDecoder()
                          .integer("atOnce", atOnce)
                          .integer("speedLimit", s.speedLimit)
                          .text("theme", s.theme)
                          .custom("largeText", flag(s.largeText))
                          .custom("clipboardOffer", flag(s.clipboardOffer))
                          .decode(*v);
    if (!read || atOnce < 0 || atOnce > 1000) return std::nullopt;
    s.atOnce = static_cast<int>(atOnce);
    // validSettings has the last word, so a body that decodes can still be refused as 400.
    if (!validSettings(s)) return std::nullopt;
    return s;
}

Handler settingsHandler(SettingsHooks hooks) {
    return [hooks = std::move(hooks)](const Request& req, Reply& rep) {
        if (req.method == "POST") {
            auto s = decodeSettings(req.body, hooks.load());
            if (!s) {
                textError(rep, 400, "bad");
                return;
            }
            // A failed save answers with the user's message as "error" and skips the reload below.
            if (Status saved = hooks.save(*s); !saved) {
                jsonOut(rep, OrderedJson{{"error", saved.error().text}});
                return;
            }
        }
        // Reloads after a save, so the reply shows what was stored rather than what was sent.
        jsonOut(rep, settingsJson(hooks.load()));
    };
}

}  // namespace dv
