# Shared by scripts/run and scripts/test: the package list and the build steps.
# shellcheck shell=bash

PELLORA_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  qt6-base-dev qt6-svg-dev libgl-dev
  nlohmann-json3-dev libboost1.81-dev libpcre2-dev libcurl4-openssl-dev
  libicu-dev zlib1g-dev liblzma-dev libssl-dev libgmp-dev
  ffmpeg openssl xvfb xauth xz-utils bzip2 python3 ca-certificates
  xdotool x11-apps netpbm tesseract-ocr
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus-daemon
  fonts-roboto-unhinted famfamfam-flag-png
  clang libclang-rt-14-dev
  libfuse3-dev fuse3 fusefat dosfstools
  mkvtoolnix
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
)

pellora_root() {
  cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd
}

# Installs what is missing from the package list; runs apt-get only when needed.
pellora_install_packages() {
  local missing=()
  local p
  for p in "${PELLORA_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# How many jobs a build and a test run use: PELLORA_JOBS, or every processor.
pellora_jobs() {
  echo "${PELLORA_JOBS:-$(nproc)}"
}

# pellora_build <build folder> [cmake options...]
pellora_build() {
  local dir=$1
  shift
  cmake -S "$(pellora_root)" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel "$(pellora_jobs)"
}
