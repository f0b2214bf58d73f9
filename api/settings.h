// "/api/settings": GET answers the settings; POST takes a JSON object with
// any of them, checks every value, saves them whole and answers the full
// settings (400 for a value out of range or of the wrong type; {"error":
// sentence} when they could not be saved, the saved ones unchanged).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/settings.h"
#include "platform/json.h"
#include "platform/result.h"
#include "server/http.h"

namespace dv {

// The settings' JSON form, on the wire and in the settings file alike.
OrderedJson settingsJson(const Settings& s);
// base with the members of text that are there; nullopt when text is not an
// object or a member is of the wrong type or out of range. Other members
// are ignored.
std::optional<Settings> decodeSettings(std::string_view text, const Settings& base);

struct SettingsHooks {
    std::function<Settings()> load;
    // Saves and then applies them; not saved, they are not applied either,
    // and the error's text is the user's sentence.
    std::function<Status(const Settings&)> save;
};

Handler settingsHandler(SettingsHooks hooks);

}  // namespace dv
