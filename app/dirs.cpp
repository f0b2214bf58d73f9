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

namespace dv {

std::string dataDir;
std::string engineDir;
std::string runDir;

namespace {
// A folder path of a few hundred bytes gives a file far below this.
constexpr std::uintmax_t maxCfgBytes = 64 * 1024;
}  // namespace

std::string initDirs() {
    std::string base = getEnv("LOCALAPPDATA");
    if (base.empty()) base = joinPath({homeDir(), ".local", "share"});
    dataDir = joinPath({base, "Dorvala"});
    engineDir = joinPath({dataDir, "engine"});
    runDir = joinPath({dataDir, "run"});
    for (const std::string* dir : {&dataDir, &engineDir, &runDir}) {
        switch (makePrivateDir(*dir)) {
            case PrivateDir::ok: break;
            case PrivateDir::foreign: return std::string(msg::privateDirForeign) + "\n" + *dir;
            case PrivateDir::failed: return std::string(msg::privateDirFailed) + "\n" + *dir;
        }
    }
    return {};
}

std::string encodeCfg(const std::string& dir, const Settings& s) {
    OrderedJson j{{"dir", dir}};
    const OrderedJson settings = settingsJson(s);
    for (const auto& [k, v] : settings.items()) j[k] = v;
    return encodeJson(j);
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

std::mutex cfgMu;  // one reader-then-writer of the file at a time

// The file's text, or "" when it is missing, not a regular file or too large.
std::string readCfgText() {
    const std::string path = joinPath({dataDir, "config.json"});
    std::error_code ec;
    const auto st = std::filesystem::status(fsPath(path), ec);
    if (ec || !std::filesystem::is_regular_file(st)) return {};
    const auto size = std::filesystem::file_size(fsPath(path), ec);
    if (ec || size > maxCfgBytes) return {};
    auto text = readFile(path);
    return text ? text.value() : std::string();
}

void writeCfg(const std::string& dir, const Settings& s) {
    // Written whole through a rename, so a concurrent load never sees half a file.
    (void)writeFileAtomic(joinPath({dataDir, "config.json"}), encodeCfg(dir, s), 0600);
}

}  // namespace

Settings loadSettings() {
    std::lock_guard lk(cfgMu);
    return decodeCfgSettings(readCfgText());
}

void saveSettings(const Settings& s) {
    std::lock_guard lk(cfgMu);
    writeCfg(decodeCfgDir(readCfgText()), s);
}

std::string loadCfg() {
    const std::string path = joinPath({dataDir, "config.json"});
    std::string dir;
    if (auto text = readRegularFile(path, maxCfgBytes)) dir = decodeCfgDir(text.value());
    return isAbsoluteFolder(dir) ? dir : defaultDownloadDir();
}

void saveCfg(const std::string& dir) {
    std::lock_guard lk(cfgMu);
    writeCfg(dir, decodeCfgSettings(readCfgText()));
}

}  // namespace dv
