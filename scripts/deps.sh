#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only those
# missing (apt-get, as root). Safe to run again.
#
# Another package installation may hold the package manager's locks (a
# fresh machine's automatic updates do, for minutes): apt-get then waits
# for them, up to TARNWELL_APT_LOCK_WAIT seconds in all (default 900), and
# gives up with a message that says so.
set -euo pipefail
PACKAGES=(
  build-essential cmake pkg-config git
  libbfio-dev
  libwxgtk3.2-dev libwxgtk-webview3.2-dev
  libpcre2-dev libicu-dev
  libgmime-3.0-dev libgsf-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-olefile
  xvfb xauth xdotool imagemagick openbox
  pst-utils pff-tools libemail-outlook-message-perl libemail-address-perl
)
LOCK_WAIT=${TARNWELL_APT_LOCK_WAIT:-900}
LOCK_RETRY_PAUSE=${TARNWELL_APT_LOCK_RETRY_PAUSE:-5}
lock_deadline=""

# apt-get "$@", waiting while another program holds a lock it needs. apt-get
# waits for the dpkg locks itself (DPkg::Lock::Timeout) but fails at once on
# the package lists' lock that `apt-get update` takes: that failure is tried
# again after a pause, until the deadline.
apt_get_waiting() {
  local errors rc remaining
  # The wait counts from the first apt-get call, for all of them together.
  lock_deadline=${lock_deadline:-$((SECONDS + LOCK_WAIT))}
  errors=$(mktemp)
  while true; do
    remaining=$((lock_deadline - SECONDS))
    ((remaining > 0)) || remaining=0
    # Its errors show as they come (apt-get says while it waits) and are
    # kept to tell a held lock from any other failure.
    set +e
    # LC_ALL=C: the lock message is recognised by its English text, which a
    # translated apt-get would not print.
    { LC_ALL=C apt-get -o DPkg::Lock::Timeout="$remaining" "$@" 2>&1 1>&3 3>&- | tee "$errors" >&2 3>&-; rc=${PIPESTATUS[0]}; } 3>&1
    set -e
    if ((rc == 0)) || ! grep -q 'Could not get lock' "$errors"; then
      rm -f "$errors"
      return "$rc"
    fi
    if ((SECONDS + LOCK_RETRY_PAUSE > lock_deadline)); then
      rm -f "$errors"
      echo "deps.sh: another package installation has held the package manager's lock for ${LOCK_WAIT} seconds" \
        "(see above which program holds it). Wait until it has finished, then run this again." >&2
      return "$rc"
    fi
    if [[ -z ${told_waiting:-} ]]; then
      echo "deps.sh: waiting (up to ${LOCK_WAIT} seconds) for another package installation to release the package manager's lock..." >&2
      told_waiting=1
    fi
    sleep "$LOCK_RETRY_PAUSE"
  done
}

missing=()
for p in "${PACKAGES[@]}"; do
  LC_ALL=C dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get_waiting update -qq
  apt_get_waiting install -y -qq "${missing[@]}"
fi
