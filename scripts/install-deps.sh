#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config binutils \
  libpoco-dev libssl-dev libsqlite3-dev libxml2-dev libicu-dev uuid-dev libudev-dev \
  libgmime-3.0-dev qt6-base-dev qt6-webengine-dev \
  libgtest-dev libgmock-dev libbenchmark-dev chromium \
  openssl dovecot-imapd ca-certificates python3 dbus fonts-wine
