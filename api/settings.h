// "/api/settings": GET answers the settings; POST takes a JSON object with
// any of them, checks every value, saves them whole and answers the full
// settings (400 for a value out of range or of the wrong type).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/settings.h"
#include "platform/json.h"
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
    std::function<void(const Settings&)> save;  // also applies them
};

Handler settingsHandler(SettingsHooks hooks);

}  // namespace dv
