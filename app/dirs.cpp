#include "app/dirs.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "api/settings.h"
#include "engine/runner.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/known_folders.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/private_dir.h"
#include "platform/text.h"

namespace dv {

std::string dataDir;

namespace {
// A folder path of a few hundred bytes gives a file far below this.
constexpr std::uintmax_t maxCfgBytes = 64 * 1024;
}  // namespace

std::string initDirs() {
    std::string base = getEnv("LOCALAPPDATA");
    if (base.empty()) base = joinPath({homeDir(), ".local", "share"});
    dataDir = joinPath({base, "Dorvala"});
    engineFolder = joinPath({dataDir, "engine"});
    runFolder = joinPath({dataDir, "run"});
    for (const std::string* dir : {&dataDir, &engineFolder, &runFolder}) {
        // One that cannot be made at all is left to the step that needs it,
        // which says what failed (the engine's extraction, a download).
        if (makePrivateDir(*dir) == PrivateDir::Foreign) return std::string(msg::privateDirForeign) + "\n" + *dir;
    }
    return {};
}

std::string encodeCfg(const std::string& dir, std::int64_t port) {
    // A folder never chosen is not written: it reads back as the default.
    OrderedJson j = OrderedJson::object();
    if (!dir.empty()) j["dir"] = dir;
    if (port > 0) j["port"] = port;
    return encodeJson(j);
}

std::int64_t decodeCfgPort(const std::string& text) {
    std::int64_t port = 0;
    auto v = parseJson(text);
    if (!v || !FieldDecoder(/*caseInsensitive=*/true).integer("port", port).decode(*v)) return 0;
    return port > 0 && port <= 65535 ? port : 0;
}

Settings decodeCfgSettings(const std::string& text) {
    // A file from before the settings, or one edited by hand into nonsense,
    // gives the defaults rather than nothing.
    auto s = decodeSettings(text, Settings{});
    return s ? *s : Settings{};
}

std::string decodeCfgDir(const std::string& text) {
    std::string dir;
    auto v = parseJson(text);
    if (!v) return {};
    if (!FieldDecoder(/*caseInsensitive=*/true).text("dir", dir).decode(*v)) return {};
    return dir;
}

std::string defaultDownloadDirIn(const std::string& knownDownloads) {
    // Windows knows where Downloads really is (moved, or kept by OneDrive);
    // the home folder's "Downloads" is what is left when it does not say.
    if (!knownDownloads.empty()) return joinPath({knownDownloads, std::string(msg::downloadsFolderName)});
    return joinPath({homeDir(), "Downloads", std::string(msg::downloadsFolderName)});
}

std::string defaultDownloadDir() { return defaultDownloadDirIn(knownDownloadsFolder()); }

namespace {

// The folder, the port and the settings share the file, and each is saved
// by a read, change and rewrite of the whole: one at a time.
std::mutex cfgMu;

std::string cfgText() {
    auto text = readRegularFile(joinPath({dataDir, "config.json"}), maxCfgBytes);
    return text ? text.value() : std::string();
}

// Sets the members that change holds, keeping every other member of the
// file as it was (a member saved in other letter case is replaced too).
// The file not written: the write's error.
Status updateCfg(const OrderedJson& change) {
    std::lock_guard lk(cfgMu);
    auto read = parseJson(cfgText());
    OrderedJson j = read && read->is_object() ? *read : OrderedJson::object();
    for (const auto& [key, value] : change.items()) {
        for (auto it = j.begin(); it != j.end();) {
            if (equalFoldAscii(it.key(), key)) it = j.erase(it);
            else ++it;
        }
        if (!value.is_null()) j[key] = value;
    }
    // Written whole through a rename, so a concurrent load never sees half a file.
    return writeFileAtomic(joinPath({dataDir, "config.json"}), encodeJson(j), 0600);
}

}  // namespace

Settings loadSettings() { return decodeCfgSettings(cfgText()); }

Status saveSettings(const Settings& s) {
    Status written = updateCfg(settingsJson(s));
    if (!written) return Error{std::string(msg::settingsNotSaved), ErrorKind::Other, written.error().text};
    return {};
}

std::string loadCfg() {
    const std::string dir = decodeCfgDir(cfgText());
    return isAbsoluteFolder(dir) ? dir : defaultDownloadDir();
}

void saveCfg(const std::string& dir) {
    // A folder that was never chosen stays unchosen (none reads as the default).
    (void)updateCfg(OrderedJson{{"dir", dir.empty() ? OrderedJson() : OrderedJson(dir)}});
}

int loadPort() { return static_cast<int>(decodeCfgPort(cfgText())); }

void savePort(int port) { (void)updateCfg(OrderedJson{{"port", port > 0 ? OrderedJson(port) : OrderedJson()}}); }

}  // namespace dv
