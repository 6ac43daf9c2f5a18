#!/usr/bin/env bash
# Renders a `stasis map` SVG in headless Chromium and saves a PNG screenshot: the check that the map
# reads well in a browser. Installs Debian's chromium when it is missing (not part of setup.sh or
# CI: it is large).
#   bash scripts/screenshot-map.sh [MAP.svg [OUT.png]]
# Without arguments it runs the demo into build/stasis-demo and shoots app.db.svg to
# docs/stasis-map.png, the picture the README shows.
set -euo pipefail
cd "$(dirname "$0")/.."

svg=${1:-}
png=${2:-docs/stasis-map.png}
if [[ -z "${svg}" ]]; then
  bash scripts/setup.sh
  cmake --preset linux-x64 >/dev/null
  cmake --build --preset linux-x64 -j 4 --target stasis
  ./build/linux-x64/tools/stasis demo build/stasis-demo >/dev/null
  svg=build/stasis-demo/app.db.svg
fi

if ! command -v chromium >/dev/null; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends chromium fonts-dejavu-core
fi

# The page size is the SVG's own.
width=$(sed -n 's/.*<svg[^>]* width="\([0-9]*\)".*/\1/p' "${svg}" | head -n 1)
height=$(sed -n 's/.*<svg[^>]* height="\([0-9]*\)".*/\1/p' "${svg}" | head -n 1)
out=$(realpath -m "${png}")
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
  --window-size="${width:-1000},${height:-800}" --screenshot="${out}" "file://$(realpath "${svg}")" 2>/dev/null
echo "wrote ${png} (${width}x${height}) from ${svg}"
