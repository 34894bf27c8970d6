#!/usr/bin/env bash
# The fleet playbook, run by ansible-playbook against this machine (connection local, as root) on
# scratch images and a read-only loop device that the test attaches and detaches itself:
#   good    one image                                  -> passed
#   bad     the read-only loop device, then an image   -> failed with 03h, and the image after it
#                                                         is tested all the same (passed)
#   absent  a path that does not exist                 -> refused (exit 2, its JSON read all the same)
# Checks the one summary table of all hosts, that exactly the hosts with a drive that did not pass
# failed, and that every image holds the bytes it held before, its first sector included.
#
#   fleet_playbook_e2e_test.sh KELDRON PLAYBOOK
# Exit 0 passed, 1 failed, 77 skipped (no root, losetup or ansible-playbook; under CI=true that
# fails instead).
set -uo pipefail

keldron=$1
playbook=$2
deadline=240          # seconds for the whole playbook run; ctest gives the test 300

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
lacking() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $* (CI=true: this machine must have it)" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

[ "$(id -u)" -eq 0 ] || lacking "needs root (a loop device, and become without a password)"
command -v losetup >/dev/null || lacking "needs losetup"
command -v ansible-playbook >/dev/null || lacking "needs ansible-playbook (ansible-core)"
[ -x "$keldron" ] || { echo "FAIL: no keldron at $keldron" >&2; exit 1; }
[ -f "$playbook" ] || { echo "FAIL: no playbook at $playbook" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/keldron-fleet.XXXXXX") || exit 1
loop=""
cleanup() {
  if [ -n "$loop" ]; then
    losetup -d "$loop" || echo "FAIL: could not detach $loop" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# image NAME TEXT: 1 MiB of TEXT repeated, its first sector ending in 55AAh like an MBR; a copy
# NAME.before keeps what it held.
image() {
  { yes "$2" | head -c 510; printf '\125\252'; yes "$2 beyond" | head -c $((1048576 - 512)); } >"$scratch/$1"
  cp "$scratch/$1" "$scratch/$1.before"
}
image a.img "first sector of a.img"
image b.img "first sector of b.img"
image ro.img "first sector of ro.img"

loop=$(losetup --find --show --read-only "$scratch/ro.img") || { loop=""; lacking "no loop device could be attached"; }
case $loop in /dev/loop*) ;; *) fail "losetup gave no loop device: $loop"; loop=""; exit 1 ;; esac
[ "$(blockdev --getro "$loop")" = 1 ] || fail "$loop is not read-only"

mkdir -p "$scratch/state" "$scratch/tmp" "$scratch/home"
cat >"$scratch/ansible.cfg" <<EOF
[defaults]
stdout_callback = default
retry_files_enabled = False
nocows = True
forks = 5
local_tmp = $scratch/tmp/local
remote_tmp = $scratch/tmp/remote
EOF
# As root, su needs no password: that is how the playbook's become is met on this machine.
cat >"$scratch/inventory.yml" <<EOF
all:
  vars:
    ansible_connection: local
    ansible_become_method: su
    ansible_python_interpreter: "{{ ansible_playbook_python }}"
    keldron_binary: $keldron
    keldron_environment:
      XDG_STATE_HOME: $scratch/state
  hosts:
    good:
      keldron_drives: [$scratch/a.img]
    bad:
      keldron_drives: [$loop, $scratch/b.img]
    absent:
      keldron_drives: $scratch/absent.img
EOF

# Nothing of the caller's environment reaches ansible: its configuration, home, temporary
# directories and locale are the test's own.
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$scratch/home" LC_ALL=C.UTF-8 TERM=dumb \
  ANSIBLE_CONFIG="$scratch/ansible.cfg" ANSIBLE_LOCAL_TEMP="$scratch/tmp/local" \
  ANSIBLE_REMOTE_TEMP="$scratch/tmp/remote" ANSIBLE_NOCOLOR=1 XDG_STATE_HOME="$scratch/state" \
  timeout --kill-after=10 "$deadline" ansible-playbook -i "$scratch/inventory.yml" "$playbook" \
  -e keldron_summary="$scratch/summary.txt" >"$scratch/run.txt" 2>&1
status=$?

echo "== ansible-playbook -i inventory.yml $(basename "$playbook") (exit status $status)"
sed "s|$scratch|SCRATCH|g" "$scratch/run.txt"
echo "== the summary"
[ -f "$scratch/summary.txt" ] && sed "s|$scratch|SCRATCH|g" "$scratch/summary.txt"

# 2: a host failed (4 would be an unreachable host, 124 the deadline).
[ "$status" -eq 2 ] || fail "ansible-playbook ended with $status, not 2 (a host failed)"

# recap HOST FAILED: the play's recap line of HOST, with failed=FAILED and nothing unreachable.
recap() {
  grep -Eq "^$1 +: ok=[0-9]+ +changed=[0-9]+ +unreachable=0 +failed=$2 " "$scratch/run.txt" ||
    fail "the recap of $1 is not unreachable=0 failed=$2"
}
recap good 0
recap bad 1
recap absent 1
grep -Fq "fatal: [bad]: FAILED! => {\"changed\": false, \"msg\": \"1 of 2 drives did not pass: $loop: failed, status 03h\"}" \
  "$scratch/run.txt" || fail "the failure of bad does not name $loop with status 03h alone"
grep -Eq "fatal: \[absent\]: FAILED! .*1 of 1 drives did not pass: $scratch/absent.img: refused, " \
  "$scratch/run.txt" || fail "the failure of absent does not say its drive was refused"
grep -Fq "fatal: [good]" "$scratch/run.txt" && fail "good failed, though its drive passed"

# One table of every host's drives, in the inventory's order, each drive as listed.
expected="HOST DRIVE VERDICT STATUS EXIT
good $scratch/a.img passed - 0
bad $loop failed 03h 1
bad $scratch/b.img passed - 0
absent $scratch/absent.img refused - 2"
if [ ! -f "$scratch/summary.txt" ]; then
  fail "no summary was written"
else
  actual=$(tr -s ' ' <"$scratch/summary.txt")
  [ "$actual" = "$expected" ] || fail "the summary's rows are not the expected ones:
$expected"
  # The columns line up: each word of the header starts where that column starts in every row.
  header=$(head -1 "$scratch/summary.txt")
  for column in DRIVE VERDICT STATUS EXIT; do
    prefix=${header%%"$column"*}
    while IFS= read -r row; do
      [ "${row:${#prefix}-2:2}" = "  " ] && [ "${row:${#prefix}:1}" != " " ] ||
        fail "column $column does not start at ${#prefix} in: $row"
    done < <(tail -n +2 "$scratch/summary.txt")
  done
fi

# Every image holds what it held: the first sectors are back and nothing else was written.
for name in a.img b.img ro.img; do
  cmp -s "$scratch/$name" "$scratch/$name.before" || fail "$name changed: $(cmp "$scratch/$name" "$scratch/$name.before" 2>&1)"
done
# The records went where the playbook's environment said, and none is left behind.
[ -d "$scratch/state/keldron" ] || fail "no record directory in XDG_STATE_HOME: the environment did not reach keldron"
left=$(find "$scratch/state" -type f | sed "s|$scratch|SCRATCH|")
[ -z "$left" ] || fail "records left behind: $left"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "passed"
