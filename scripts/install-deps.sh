#!/usr/bin/env bash
# Installs the Debian packages the build, the window, the Debian package and the
# tests need. Only missing packages are installed; apt-get runs through sudo when
# not root.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config
          qt6-base-dev qt6-base-dev-tools libgl-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          fonts-noto-cjk xvfb xauth
          # The service record: Qt's SQLite and PostgreSQL drivers, and a PostgreSQL
          # server the tests start on loopback.
          libqt6sql6-sqlite libqt6sql6-psql postgresql
          # The package: dpkg-shlibdeps and dpkg-deb, man pages from --help, the icon's
          # PNG drawn from its SVG; and what its test checks it with.
          dpkg-dev help2man librsvg2-bin
          desktop-file-utils appstream lintian file bash-completion)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}" >&2
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
