#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing algchain need,
# only those that are missing. Uses sudo when not run as root.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config git clang-format googletest libgtest-dev libbenchmark-dev
          libsafec-dev libxml2-dev libsndfile1-dev libspeexdsp-dev
          libwebrtc-audio-processing-dev nlohmann-json3-dev libfftw3-dev libxml2-utils libsoxr-dev
          libpng-dev graphviz chromium sox gstreamer1.0-tools gstreamer1.0-plugins-base
          gstreamer1.0-plugins-good lld-14
          festival festvox-us-slt-hts festvox-kallpc16k
          pipewire pipewire-bin wireplumber dbus libpipewire-0.3-dev locales
          parallel)
if [ "$#" -gt 0 ]; then
  packages+=("$@")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
echo "installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
