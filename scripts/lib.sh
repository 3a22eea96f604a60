# Shared by the scripts: installs missing Debian packages, once, in one apt-get call.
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
