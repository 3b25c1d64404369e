#!/usr/bin/env bash
# Installs the packages built for a Debian release into a fresh, minimal system of that release
# made with debootstrap, the way a user would (apt-get install ./corvane-tavisk_*.deb), and runs
# one sign-in there with the installed client and helper on Qt's offscreen platform:
#   scripts/check-clean-install.sh [RELEASE [PACKAGE_DIR [STEP]]]
# RELEASE defaults to this machine's (bookworm, trixie), PACKAGE_DIR to build/packages
# (scripts/package.sh). Needs root and the Debian mirror (TAVISK_DEBIAN_MIRROR); about a minute
# or two. Without STEP all of it happens in a temporary system. scripts/test.sh spreads it over
# its other stages in steps, in a system kept in build-clean-RELEASE/ between them:
#   prepare   the system made anew (the packages need not exist yet)
#   run       the packages installed into it (made first if it is not yet) and signed in with,
#             then the system removed
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
release=${1:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
packages=${2:-build/packages}
step=${3:-}
case "$step" in
'' | prepare | run) ;;
*) echo "usage: check-clean-install.sh [RELEASE [PACKAGE_DIR [prepare|run]]]" >&2; exit 64 ;;
esac
mirror=${TAVISK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security_mirror=${TAVISK_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
[ "$(id -u)" -eq 0 ] || { echo "check-clean-install.sh: needs root (debootstrap, chroot)" >&2; exit 1; }

# scripts/chroot-run.sh mounts nothing outside its own namespace, so the tree is plain files.
if [ -z "$step" ]; then
    work=$(mktemp -d /tmp/tavisk-clean-XXXXXX)
    trap 'rm -rf "$work"' EXIT
else
    work=$root/build-clean-$release
fi
target=$work/root

if [ "$step" = prepare ] || [ ! -e "$work/prepared" ]; then
    rm -rf "$work"
    mkdir -p "$work"
    debootstrap --variant=minbase "$release" "$target" "$mirror" >"$work/debootstrap.log" 2>&1 \
        || { tail -20 "$work/debootstrap.log" >&2; exit 1; }
    echo "deb $security_mirror $release-security main" >>"$target/etc/apt/sources.list"
    # A scratch system needs no fsync of every file dpkg unpacks: that would only make the tests
    # running meanwhile wait for the disk.
    echo force-unsafe-io >"$target/etc/dpkg/dpkg.cfg.d/tavisk-unsafe-io"
    touch "$work/prepared"
fi
[ "$step" != prepare ] || exit 0

ls "$packages"/corvane-tavisk_*.deb >/dev/null
mkdir -p "$target/debs"
cp "$packages"/*.deb "$target/debs/"
scripts/chroot-run.sh "$target" --net /bin/bash -euc '
    cd /
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./debs/*.deb >/dev/null
    dpkg-query -W -f="installed: \${Package} \${Version}\n" corvane-tavisk \
        libcorvane-tavisk-client1 libcorvane-tavisk-client-dev
'

# The engine refuses to run as root with its sandbox on: this one run in the chroot turns it off.
scripts/chroot-run.sh "$target" /bin/bash -euc '
    url=$(QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 \
        corvane-tavisk-client --title "Clean install" --timeout-ms 30000 \
        --redirect-uri ms-appx-web://app.example/cb \
        --url "data:text/html,<script>location.href=\"ms-appx-web://app.example/cb?code=42\"</script>" \
        2>/dev/null)
    [ "$url" = "ms-appx-web://app.example/cb?code=42" ] || { echo "sign-in gave: $url" >&2; exit 1; }
    echo "signed in on '"$release"' with the installed packages: $url"
'
[ -z "$step" ] || rm -rf "$work"
