#include "app/dirs.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/dlreq.h"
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
        // One that cannot be made at all is left to the step that needs it,
        // which says what failed (the engine's extraction, a download).
        if (makePrivateDir(*dir) == PrivateDir::foreign) return std::string(msg::privateDirForeign) + "\n" + *dir;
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

// Both halves of the file are saved by a read, change and rewrite of the
// whole: one at a time.
std::mutex cfgMu;

std::string cfgText() {
    auto text = readRegularFile(joinPath({dataDir, "config.json"}), maxCfgBytes);
    return text ? text.value() : std::string();
}

void writeCfg(const std::string& dir, std::int64_t port) {
    // Written whole through a rename, so a concurrent load never sees half a file.
    (void)writeFileAtomic(joinPath({dataDir, "config.json"}), encodeCfg(dir, port), 0600);
}

}  // namespace

std::string loadCfg() {
    const std::string dir = decodeCfgDir(cfgText());
    return isAbsoluteFolder(dir) ? dir : defaultDownloadDir();
}

void saveCfg(const std::string& dir) {
    std::lock_guard lk(cfgMu);
    writeCfg(dir, decodeCfgPort(cfgText()));
}

int loadPort() { return static_cast<int>(decodeCfgPort(cfgText())); }

void savePort(int port) {
    std::lock_guard lk(cfgMu);
    // A folder that was never chosen stays unchosen ("" reads as the default).
    writeCfg(decodeCfgDir(cfgText()), port);
}

}  // namespace dv
