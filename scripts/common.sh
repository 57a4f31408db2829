# Shared by the scripts: installs the Debian packages the build needs when any is missing, and
# configures and builds a build folder. Quiet when everything is already in place.

PACKAGES=(cmake ninja-build g++ pkg-config libsqlite3-dev libprotobuf-dev protobuf-compiler
          libssl-dev zlib1g-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
          libpugixml-dev openssl osslsigncode)

ensure_packages() {
  local missing=()
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=()
  if [ "$(id -u)" != 0 ]; then
    command -v sudo >/dev/null || { echo "need root or sudo to install ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
}

# configure_and_build BUILD_DIR [cmake options...]; JOBS caps the parallel jobs (default: every core).
configure_and_build() {
  local build=$1
  shift
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$ROOT" -B "$build" -G Ninja "$@" >/dev/null
  fi
  local log
  log=$(mktemp)
  if ! cmake --build "$build" -j "${JOBS:-$(nproc)}" >"$log" 2>&1; then
    grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}
