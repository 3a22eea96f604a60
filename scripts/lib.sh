# Shared by the scripts: installs missing Debian packages, once, in one apt-get call, and
# starts and stops tavrin-sim.
missing=()

# require COMMAND PACKAGE: PACKAGE is needed when COMMAND is not on the PATH.
require() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
# require_file PATH PACKAGE: PACKAGE is needed when PATH does not exist.
require_file() { [ -e "$1" ] || missing+=("$2"); }

install_missing() {
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  missing=()
}

# What configuring and building the default preset needs.
require_build_tools() {
  require cmake cmake
  require g++ g++
  require ninja ninja-build
  require musl-gcc musl-tools
  require_file /usr/include/gtest/gtest.h libgtest-dev
  require_file /usr/include/asio.hpp libasio-dev
}

# start_sim BINARY LOG: starts tavrin-sim on a free loopback port, its log in LOG; sets
# sim (its process) and port. stop_sim ends it; callers put it in their EXIT trap.
start_sim() {
  "$1" -p0 2>"$2" &
  sim=$!
  port=
  for _ in $(seq 50); do
    port=$(sed -n 's/^tavrin-sim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$2")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  cat "$2" >&2
  echo "tavrin-sim did not start" >&2
  return 1
}

stop_sim() {
  [ -n "${sim:-}" ] || return 0
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
}
