#!/usr/bin/env bash
# Installs the Debian packages listed in debian-packages.txt that are not yet present.
# Runs apt-get update only when something has to be installed. With --extra it also installs
# debian-packages-extra.txt (fixture makers, a virtual display); with --extended those and
# debian-packages-extended.txt (what the test command's extended mode runs: TagLib, clang,
# lintian, appstream).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/debian-packages.txt")
case "${1:-}" in
  "") ;;
  --extra) lists+=("$here/debian-packages-extra.txt") ;;
  --extended) lists+=("$here/debian-packages-extra.txt" "$here/debian-packages-extended.txt") ;;
  *) echo "usage: $0 [--extra | --extended]" >&2; exit 2 ;;
esac
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | grep -v '^$')
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]} == 0)); then
  echo "setup: all ${#wanted[@]} packages present"
  exit 0
fi
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
