#!/usr/bin/env bash
# Installs every Debian package that building, testing and running KORVANE needs.
# Idempotent: when everything is already installed it returns at once.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the program links
  qt6-base-dev qt6-multimedia-dev qt6-svg-dev
  # the media back end of preview playback (without them the player cannot be created); -libav
  # brings the AAC decoder of M4A files and the AIFF demuxer the player prefers, -bad GStreamer's
  # own AIFF parser
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  libtag1-dev libsndfile1-dev libsoxr-dev libavutil-dev libssl-dev libcurl4-openssl-dev ca-certificates
  libzip-dev libicu-dev
  # programs the program and its tests run
  ffmpeg sox libsox-fmt-all lame flac vorbis-tools opus-tools
  # a sound server with a silent output for the preview player's tests
  pulseaudio
  python3 python3-mutagen libimage-exiftool-perl openssl dbus-daemon
  # fonts for every glyph of the texts: Vietnamese diacritics, symbols, emoji, full-width signs
  fonts-dejavu-core fonts-noto-core fonts-noto-color-emoji fonts-wqy-microhei
  # a display server for widget checks, and locale data (tests run under a comma-decimal locale)
  xvfb xauth locales
  # clicks in the real program under the virtual X server (the update end-to-end test)
  xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

ensure_locale() {
  # Vietnamese writes numbers with a decimal comma: the tests check that nothing follows it.
  if ! locale -a 2>/dev/null | grep -qi '^vi_VN\.utf-\?8$'; then
    $SUDO localedef -i vi_VN -f UTF-8 vi_VN.UTF-8 >/dev/null 2>&1 || true
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  ensure_locale
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
ensure_locale
