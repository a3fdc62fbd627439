#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs.
#   bash scripts/install-deps.sh          what building and running need
#   bash scripts/install-deps.sh --test   that, and what the test suite needs
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

WITH_TESTS=0
for arg in "$@"; do
  case "$arg" in
    --test) WITH_TESTS=1 ;;
    -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install-deps.sh: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done

# One package a line, so that additions merge cleanly.
RUN_PACKAGES=(
  build-essential
  g++
  cmake
  ninja-build
  pkg-config
  binutils
  python3
  libpoco-dev
  libexpat1-dev
  libssl-dev
  libsqlite3-dev
  libxml2-dev
  zlib1g-dev
  libicu-dev
  uuid-dev
  libudev-dev
  libblkid-dev
  libgmime-3.0-dev
  qt6-base-dev
  qt6-webengine-dev
  ca-certificates
  dbus
  fonts-wine
)
TEST_PACKAGES=(
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  openssl
  chromium
  dovecot-imapd
  isync
  # A vCard reader: the contact cards are read back as another program would.
  python3-vobject
  # The test script checks the tree against .clang-format, and builds the
  # fuzz targets with clang, libFuzzer and the sanitizers' runtimes.
  clang-format
  clang
  libclang-rt-14-dev
  # CJK fonts many desktops have: the layout tests measure texts with them.
  fonts-droid-fallback
  fonts-noto-cjk
  # A real exFAT stick for the drive tests: an image mounted through FUSE.
  exfat-fuse
  exfatprogs
  # A virtual X display and the X protocol library: the status item is
  # tested in a real system tray.
  xvfb
  libxcb1-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=("${RUN_PACKAGES[@]}")
if [ "$WITH_TESTS" -eq 1 ]; then packages+=("${TEST_PACKAGES[@]}"); fi

# Services that a test package would otherwise leave enabled and running on
# the machine: the tests start their own server with their own settings.
TEST_SERVICES=(dovecot.service dovecot.socket)
fresh_services=0
if [ "$WITH_TESTS" -eq 1 ] && ! dpkg-query -W -f='${Status}' dovecot-core 2>/dev/null | grep -q "install ok installed"; then
  fresh_services=1
fi

policy=/usr/sbin/policy-rc.d
policy_saved=""
restore_policy() {
  if [ -n "$policy_saved" ]; then
    $SUDO mv -f "$policy_saved" "$policy"
  else
    $SUDO rm -f "$policy"
  fi
}
if [ "$fresh_services" -eq 1 ]; then
  # While the packages go in, no service may start (invoke-rc.d and
  # deb-systemd-invoke ask this file); an existing one is put back after.
  if [ -e "$policy" ]; then
    policy_saved="$(mktemp /usr/sbin/policy-rc.d.saved.XXXXXX 2>/dev/null || $SUDO mktemp /usr/sbin/policy-rc.d.saved.XXXXXX)"
    $SUDO cp -p "$policy" "$policy_saved"
  fi
  printf '#!/bin/sh\n# Left by scripts/install-deps.sh while it installs; removed at its end.\nexit 101\n' |
    $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  trap restore_policy EXIT
fi

# Another package manager (a desktop's unattended upgrades, a software
# centre) may hold apt's locks for a while: wait for them, but not forever.
LOCK_WAIT=600
apt_update() {
  # apt-get waits for the dpkg lock by itself, not for the package lists'
  # lock that "update" takes: that one is asked for again until it is free.
  local deadline=$(($(date +%s) + LOCK_WAIT)) said=0 output status
  output="$(mktemp)"
  while true; do
    status=0
    $SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" update 2>"$output" || status=$?
    if [ "$status" -eq 0 ] || ! grep -q "Could not get lock" "$output" || [ "$(date +%s)" -ge "$deadline" ]; then
      cat "$output" >&2
      rm -f "$output"
      return "$status"
    fi
    if [ "$said" -eq 0 ]; then
      echo "install-deps.sh: another package manager is busy; waiting up to ${LOCK_WAIT} s for it to finish" >&2
      said=1
    fi
    sleep 5
  done
}

apt_update
$SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" install -y --no-install-recommends "${packages[@]}"

if [ "$fresh_services" -eq 1 ]; then
  # The packages enable their services for the next boot even when they may
  # not start them now: undo that, and stop whatever got started anyway.
  for unit in "${TEST_SERVICES[@]}"; do
    if [ -d /run/systemd/system ]; then
      $SUDO systemctl disable --now "$unit" >/dev/null 2>&1 || true
    elif command -v systemctl >/dev/null 2>&1; then
      $SUDO systemctl disable "$unit" >/dev/null 2>&1 || true
    fi
  done
  if command -v update-rc.d >/dev/null 2>&1 && [ -e /etc/init.d/dovecot ]; then
    $SUDO update-rc.d dovecot disable >/dev/null 2>&1 || true
    $SUDO /etc/init.d/dovecot stop >/dev/null 2>&1 || true
  fi
fi
