#!/usr/bin/env bash
# scripts/deps.sh while another package installation holds the package
# manager's locks: it waits for them (apt-get update's lists lock too), gives
# up after its bounded wait with a message that says why, and fails at once
# on any other error. apt-get and dpkg-query are fakes on PATH that play a
# scenario and record their calls. They speak German unless LC_ALL=C, as a
# translated apt-get does, and the test runs in a German locale.
set -uo pipefail
deps=${1:?usage: $0 path/to/deps.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"

cat >"$work/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
# Every package missing unless FAKE_ALL_INSTALLED is set.
echo "LC_ALL=${LC_ALL:-}" >>"$FAKE_STATE/locales"
[[ -n ${FAKE_ALL_INSTALLED:-} ]] && printf 'install ok installed'
exit 0
FAKE

cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
# FAKE_SCENARIO: update-locked-twice, update-always-locked,
# install-always-locked, update-fails. Calls go to $FAKE_STATE/calls.
echo "$*" >>"$FAKE_STATE/calls"
echo "LC_ALL=${LC_ALL:-}" >>"$FAKE_STATE/locales"
command=""
for arg in "$@"; do
  case $arg in update | install) command=$arg ;; esac
done
count=$(grep -cE "(^| )$command( |\$)" "$FAKE_STATE/calls")
held() {
  if [[ ${LC_ALL:-} == C ]]; then
    echo "E: Could not get lock $1. It is held by process 4242 (unattended-upgr)" >&2
    echo "E: Unable to lock directory ${1%/lock}/" >&2
  else
    echo "E: Sperre $1 konnte nicht erlangt werden. Sie wird von Prozess 4242 (unattended-upgr) gehalten." >&2
    echo "E: Das Verzeichnis ${1%/lock}/ konnte nicht gesperrt werden." >&2
  fi
  exit 100
}
case "$FAKE_SCENARIO/$command" in
  update-locked-twice/update) ((count <= 2)) && held /var/lib/apt/lists/lock ;;
  update-always-locked/update) held /var/lib/apt/lists/lock ;;
  install-always-locked/install) held /var/lib/dpkg/lock-frontend ;;
  update-fails/update)
    echo "E: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease" >&2
    exit 100
    ;;
esac
exit 0
FAKE
chmod +x "$work/bin/apt-get" "$work/bin/dpkg-query"

failures=0
fail() {
  echo "FAIL [$scenario]: $*"
  failures=$((failures + 1))
}

# scenario, installed (1: every package there), the wait in seconds,
# expected exit (0 or "fail"), update calls, install calls (a range when
# the number of tries depends on the machine's speed), expected text in the
# output ("" none). A wait that should not run out is long, so that a busy
# machine passes too.
cases=(
  "update-locked-twice|0|120|0|3|1|for another package installation to release"
  "update-always-locked|0|2|fail|1-3|0|has held the package manager's lock for 2 seconds"
  "install-always-locked|0|2|fail|1|1-3|has held the package manager's lock for 2 seconds"
  "update-fails|0|120|fail|1|0|Failed to fetch"
  "none|1|120|0|0|0|"
)
in_range() {  # in_range VALUE N or N-M
  local low=${2%-*} high=${2#*-}
  ((low <= $1 && $1 <= high))
}
for entry in "${cases[@]}"; do
  IFS='|' read -r scenario installed wait want_exit want_updates want_installs want_text <<<"$entry"
  state="$work/$scenario"
  mkdir -p "$state"
  : >"$state/calls"
  : >"$state/locales"
  started=$SECONDS
  output=$(env -u LC_ALL -u LC_MESSAGES LANG=de_DE.UTF-8 LANGUAGE=de \
    PATH="$work/bin:$PATH" FAKE_STATE="$state" FAKE_SCENARIO="$scenario" \
    FAKE_ALL_INSTALLED=$([[ $installed == 1 ]] && echo 1) \
    TARNWELL_APT_LOCK_WAIT="$wait" TARNWELL_APT_LOCK_RETRY_PAUSE=1 bash "$deps" 2>&1)
  rc=$?
  elapsed=$((SECONDS - started))
  if [[ $want_exit == 0 ]]; then
    ((rc == 0)) || fail "exit $rc, expected success: $output"
  else
    ((rc != 0)) || fail "succeeded, expected a failure: $output"
  fi
  updates=$(grep -cE '(^| )update( |$)' "$state/calls")
  installs=$(grep -cE '(^| )install( |$)' "$state/calls")
  in_range "$updates" "$want_updates" || fail "$updates update calls, expected $want_updates"
  in_range "$installs" "$want_installs" || fail "$installs install calls, expected $want_installs"
  [[ -z $want_text || $output == *"$want_text"* ]] || fail "no \"$want_text\" in: $output"
  # The wait is bounded: it ends after its time, give or take one try.
  if [[ $want_exit == fail ]] && ((elapsed > wait + 30)); then fail "gave up after $elapsed seconds"; fi
  # apt-get waits for the dpkg locks itself, for what is left of the wait.
  while read -r call; do
    [[ $call == "-o DPkg::Lock::Timeout="[0-9]* ]] || fail "apt-get called without the lock timeout: $call"
  done <"$state/calls"
  # Both run untranslated whatever the user's locale, so that the lock
  # message is recognised.
  if grep -qv '^LC_ALL=C$' "$state/locales"; then fail "apt-get or dpkg-query ran in the user's locale"; fi
  if [[ $scenario == update-fails && $output == *waiting* ]]; then fail "waited on a failure that is no lock"; fi
done
if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "deps.sh lock waits: all cases passed"
