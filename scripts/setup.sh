#!/usr/bin/env bash
# Installs every Debian and npm package the build and the tests need.
# Idempotent: packages already present are not fetched again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

pkgs=(
  build-essential cmake ninja-build pkg-config git
  libboost-dev nlohmann-json3-dev zlib1g-dev libgtest-dev libgmock-dev doctest-dev
  python3 python3-fonttools python3-yaml woff2 yt-dlp unzip zip ffmpeg
  chromium
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64
  clang libclang-rt-14-dev clang-tidy-14 clang-tools-14 wrk procps locales
  xvfb x11-utils x11-apps xdotool
  osslsigncode openssl firefox-esr
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from another Debian-format package that bundles npm; take
# Debian's own only when there is none.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ "$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages: the static ffmpeg and deno builds, the font, playwright-core and
# axe-core (the accessibility checks of the browser tests).
# The Windows builds declare os "win32": --force installs them here too.
cd "$here"
# npm writes what it installed to node_modules/.package-lock.json: the same
# package entries as package-lock.json (without the project's own), so a
# lock that changed since, or a missing folder, means installing again.
lock_installed() {
  node -e '
    const fs = require("fs");
    const read = (f) => JSON.parse(fs.readFileSync(f, "utf8")).packages || {};
    try {
      const want = read("package-lock.json"), have = read("node_modules/.package-lock.json");
      delete want[""];
      const keys = Object.keys(want);
      const same = keys.length === Object.keys(have).length &&
        keys.every((k) => JSON.stringify(want[k]) === JSON.stringify(have[k]));
      process.exit(same ? 0 : 1);
    } catch { process.exit(1); }'
}
if ! lock_installed || [ ! -d node_modules/@ffmpeg-installer/linux-x64 ] || [ ! -d node_modules/playwright-core ] \
   || [ ! -d node_modules/@fontsource-variable/cairo ] || [ ! -d node_modules/@ffmpeg-installer/win32-x64 ] \
   || [ ! -f node_modules/@deno/linux-x64-glibc/deno ] || [ ! -f node_modules/@deno/win32-x64/deno.exe ] \
   || [ ! -f node_modules/axe-core/axe.min.js ]; then
  npm ci --no-audit --no-fund --force
fi
