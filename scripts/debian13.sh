#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A Debian 13 root (GStreamer 1.26, with GStreamer's analytics library),
# made with debootstrap from the archive this machine's apt is configured
# with and kept between runs:
#   debian13.sh ROOT --make-root     makes it, with what the build needs;
#   debian13.sh ROOT [TEST ARGS...]  builds the checkout in it with the
#                                    analytics metas enabled and warnings as
#                                    errors, then runs meson test with the
#                                    arguments (suites, test names); its
#                                    log is ROOT/build/meson-logs.
set -uo pipefail
cd "$(dirname "$0")/.."
root=${1:?usage: debian13.sh ROOT [--make-root | TEST ARGS...]}
shift

if [ "${1:-}" = --make-root ]; then
  [ -f "$root/.zarn-ready" ] && exit 0
  mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
  [ -n "$mirror" ] || mirror=$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
  if [ -z "$mirror" ]; then
    echo "debian13: skipped: this machine's apt names no archive"
    exit 77
  fi
  packages="g++ meson ninja-build pkg-config libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
    libgstreamer-plugins-bad1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    gstreamer1.0-plugins-bad gstreamer1.0-tools nlohmann-json3-dev libsimdjson-dev libgtest-dev
    libcairo2-dev python3"
  command -v debootstrap >/dev/null || bash scripts/deps.sh debootstrap || exit 1
  rm -rf "$root"
  mkdir -p "$(dirname "$root")"
  debootstrap --variant=minbase trixie "$root" "$mirror" > "$root.debootstrap.log" 2>&1 ||
    { echo "debian13: debootstrap failed (see $root.debootstrap.log)"; exit 1; }
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # shellcheck disable=SC2086
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    bash -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends $(echo $packages)" \
    > "$root.apt.log" 2>&1 || { echo "debian13: packages could not be installed (see $root.apt.log)"; exit 1; }
  touch "$root/.zarn-ready"
  exit 0
fi

if [ ! -f "$root/.zarn-ready" ]; then
  echo "debian13: no root at $root: make it first (debian13.sh ROOT --make-root)"
  exit 1
fi

# The checkout as it stands, without builds.
rm -rf "$root/src/project"
mkdir -p "$root/src/project"
tar -c --exclude=./_build --exclude=./web/node_modules --exclude=./.git . | tar -x -C "$root/src/project"

mounts=(proc sys dev dev/pts)
for m in "${mounts[@]}"; do mount --bind "/$m" "$root/$m"; done
trap 'for m in dev/pts dev sys proc; do umount -l "$root/$m" 2>/dev/null; done' EXIT
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  bash -c 'cd /src/project && meson setup /build -Dwerror=true -Danalytics=enabled --wipe >/build-setup.log 2>&1 ||
             meson setup /build -Dwerror=true -Danalytics=enabled > /build-setup.log 2>&1 || { cat /build-setup.log; exit 1; }
           ninja -C /build && meson test -C /build --print-errorlogs "$@"' sh "$@"
