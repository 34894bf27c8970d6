#!/usr/bin/env bash
# The fleet playbook, run by ansible-playbook against this machine (connection local, as root) as
# eight hosts, on scratch images and loop devices that the test attaches and detaches itself:
#   good      one image                                    passed
#   bad       a read-only loop device, then an image       failed with 03h; the image after it is
#                                                          tested all the same and passes
#   absent    a path that does not exist                   refused (exit 2, its document read)
#   mounted   a loop device with a mounted file system     refused, though ansible-playbook itself
#                                                          runs with KELDRON_FORCE=1
#   leftover  two passes, the second write-back failing    test data left, 20h, exit 3, changed;
#             (EIO injected)                               its record holds the original sector
#   dropped   the first pattern's write reported done      failed, 00h with all 512 bytes differing
#             and never made
#   killed    a keldron that dies by SIGKILL half-way      no result, exit 137
#             through its document
#   missing   no keldron at the path given                 no result, no exit status
# Checks the one summary table of all hosts, that exactly the hosts with a drive that did not pass
# failed, and that every image holds the bytes it held before, its first sector included.
#
#   fleet_playbook_e2e_test.sh KELDRON PLAYBOOK
# Exit 0 passed, 1 failed, 77 skipped (no root, losetup, mkfs.ext4, strace or ansible-playbook;
# under CI=true that fails instead).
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
command -v strace >/dev/null || lacking "needs strace"
command -v mkfs.ext4 >/dev/null || lacking "needs mkfs.ext4"
command -v ansible-playbook >/dev/null || lacking "needs ansible-playbook (ansible-core)"
[ -x "$keldron" ] || { echo "FAIL: no keldron at $keldron" >&2; exit 1; }
[ -f "$playbook" ] || { echo "FAIL: no playbook at $playbook" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/keldron-fleet.XXXXXX") || exit 1
loop=""
mounted_loop=""
mounted=0
cleanup() {
  if [ "$mounted" -eq 1 ]; then
    umount "$scratch/mnt" || echo "FAIL: could not unmount $scratch/mnt" >&2
  fi
  for device in "$loop" "$mounted_loop"; do
    if [ -n "$device" ]; then
      losetup -d "$device" || echo "FAIL: could not detach $device" >&2
    fi
  done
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
image d.img "first sector of d.img"
image e.img "first sector of e.img"

loop=$(losetup --find --show --read-only "$scratch/ro.img") || { loop=""; lacking "no loop device could be attached"; }
case $loop in /dev/loop*) ;; *) fail "losetup gave no loop device: $loop"; loop=""; exit 1 ;; esac
[ "$(blockdev --getro "$loop")" = 1 ] || fail "$loop is not read-only"

truncate -s 4M "$scratch/fs.img"
mkfs.ext4 -q -F "$scratch/fs.img" || { echo "FAIL: mkfs.ext4 failed" >&2; exit 1; }
head -c 512 "$scratch/fs.img" >"$scratch/fs.img.sector"
mounted_loop=$(losetup --find --show "$scratch/fs.img") || { mounted_loop=""; lacking "no loop device could be attached"; }
case $mounted_loop in /dev/loop*) ;; *) fail "losetup gave no loop device: $mounted_loop"; mounted_loop=""; exit 1 ;; esac
mkdir "$scratch/mnt"
mount "$mounted_loop" "$scratch/mnt" || { echo "FAIL: could not mount $mounted_loop" >&2; exit 1; }
mounted=1

mkdir -p "$scratch/state" "$scratch/tmp" "$scratch/home"
# A run killed outright leaves part of a document at most; it touches no drive.
printf '#!/bin/sh\nprintf %%s %s\nkill -KILL $$\n' "'{\"program\":\"keldron\",\"verdict\":\"pass'" >"$scratch/killed-keldron"
chmod +x "$scratch/killed-keldron"
# The two keldrons under strace run without the leak checker of a sanitizer build, which cannot
# work under ptrace and would end the run with 1.
# Each pass writes the drive seven times (six patterns, then the write-back), and the record by
# other calls: the fourteenth write is the second pass's write-back; it and every later try fail.
# Without --passes 2 the run would pass.
printf '#!/bin/sh\nASAN_OPTIONS=detect_leaks=0 exec strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:error=EIO:when=14+ %s "$@"\n' \
  "$keldron" >"$scratch/eio-keldron"
chmod +x "$scratch/eio-keldron"
# The first write (00h, TEST #2) is said to be done and never made: the read-back finds the original
# sector, none of whose bytes is 00h.
printf '#!/bin/sh\nASAN_OPTIONS=detect_leaks=0 exec strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:retval=512:when=1 %s "$@"\n' \
  "$keldron" >"$scratch/dropping-keldron"
chmod +x "$scratch/dropping-keldron"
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
    mounted:
      keldron_drives: [$mounted_loop]
    leftover:
      keldron_binary: $scratch/eio-keldron
      keldron_drives: [$scratch/d.img]
      keldron_passes: 2
    dropped:
      keldron_binary: $scratch/dropping-keldron
      keldron_drives: [$scratch/e.img]
    killed:
      keldron_binary: $scratch/killed-keldron
      keldron_drives: [$scratch/b.img]
    missing:
      keldron_binary: $scratch/no-keldron
      keldron_drives: [$scratch/a.img]
EOF

# Nothing of the caller's environment reaches ansible: its configuration, home, temporary
# directories and locale are the test's own; only the sanitizers' options go through, so that a
# sanitizer build's keldron reports as asked. A KELDRON_FORCE=1 in its environment must not reach
# keldron. Its own XDG_STATE_HOME is another scratch directory than the one keldron_environment
# gives, so that the records show which of them keldron saw.
sanitizer_options=()
for name in ASAN_OPTIONS UBSAN_OPTIONS; do
  [ -n "${!name+set}" ] && sanitizer_options+=("$name=${!name}")
done
env -i "${sanitizer_options[@]}" PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$scratch/home" LC_ALL=C.UTF-8 TERM=dumb \
  ANSIBLE_CONFIG="$scratch/ansible.cfg" ANSIBLE_LOCAL_TEMP="$scratch/tmp/local" \
  ANSIBLE_REMOTE_TEMP="$scratch/tmp/remote" ANSIBLE_NOCOLOR=1 XDG_STATE_HOME="$scratch/outer-state" KELDRON_FORCE=1 \
  timeout --kill-after=10 "$deadline" ansible-playbook -i "$scratch/inventory.yml" "$playbook" \
  -e keldron_summary="$scratch/summary.txt" >"$scratch/run.txt" 2>&1
status=$?

echo "== ansible-playbook -i inventory.yml $(basename "$playbook") (exit status $status)"
cat "$scratch/run.txt"
echo "== the summary"
[ -f "$scratch/summary.txt" ] && cat "$scratch/summary.txt"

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
recap mounted 1
recap dropped 1
recap killed 1
recap missing 1
grep -Eq "^leftover +: ok=[0-9]+ +changed=1 +unreachable=0 +failed=1 " "$scratch/run.txt" ||
  fail "the recap of leftover is not changed=1 unreachable=0 failed=1"
# (good's one change is the summary, written on its turn.)
grep -Eq "^(bad|absent|mounted|dropped|killed|missing) +: ok=[0-9]+ +changed=[1-9]" "$scratch/run.txt" &&
  fail "a host whose drives hold their own sectors counts as changed"
grep -Fq "fatal: [bad]: FAILED! => {\"changed\": false, \"msg\": \"1 of 2 drives did not pass: $loop: failed, status 03h\"}" \
  "$scratch/run.txt" || fail "the failure of bad does not name $loop with status 03h alone"
grep -Eq "fatal: \[absent\]: FAILED! .*1 of 1 drives did not pass: $scratch/absent.img: refused, " \
  "$scratch/run.txt" || fail "the failure of absent does not say its drive was refused"
grep -Eq "fatal: \[mounted\]: FAILED! .*1 of 1 drives did not pass: $mounted_loop: refused, .*in use by the system" \
  "$scratch/run.txt" || fail "the failure of mounted does not say its drive is in use by the system"
grep -Eq "fatal: \[leftover\]: FAILED! .*1 of 1 drives did not pass: $scratch/d.img: test data left, status 20h \(write-back\), kept copy in $scratch/state/keldron/sector-[0-9a-f]{8}\.kept\"" \
  "$scratch/run.txt" || fail "the failure of leftover does not say where the kept copy of d.img is"
grep -Fq "fatal: [killed]: FAILED! => {\"changed\": false, \"msg\": \"1 of 1 drives did not pass: $scratch/b.img: no result, non-zero return code\"}" \
  "$scratch/run.txt" || fail "the failure of killed does not say its drive had no result"
grep -Eq "fatal: \[missing\]: FAILED! .*1 of 1 drives did not pass: $scratch/a.img: no result, .*No such file or directory" \
  "$scratch/run.txt" || fail "the failure of missing does not say that keldron could not be started"
grep -Fq "fatal: [good]" "$scratch/run.txt" && fail "good failed, though its drive passed"

# One table of every host's drives, in the inventory's order, each drive as listed.
expected="HOST DRIVE VERDICT STATUS EXIT
good $scratch/a.img passed - 0
bad $loop failed 03h 1
bad $scratch/b.img passed - 0
absent $scratch/absent.img refused - 2
mounted $mounted_loop refused - 2
leftover $scratch/d.img test data left 20h (write-back) 3
dropped $scratch/e.img failed 00h (512 bytes differ) 1
killed $scratch/b.img no result - 137
missing $scratch/a.img no result - -"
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

cmp -s <(head -c 512 "$scratch/fs.img") "$scratch/fs.img.sector" || fail "the first sector of the mounted fs.img changed"
# The image whose write-back failed holds test data, and its record the sector it held; put back
# by hand as the README shows, it is whole again.
records=("$scratch"/state/keldron/sector-*.kept)
if [ ${#records[@]} -ne 1 ] || [ ! -f "${records[0]}" ]; then
  fail "not one record left for d.img: ${records[*]}"
else
  cmp -s <(head -c 512 "$scratch/d.img") <(head -c 512 "$scratch/d.img.before") &&
    fail "d.img holds its own first sector, though its write-back failed"
  cmp -s <(tail -c 512 "${records[0]}") <(head -c 512 "$scratch/d.img.before") ||
    fail "the record of d.img does not hold its first sector"
  tail -c 512 "${records[0]}" | dd of="$scratch/d.img" bs=512 count=1 conv=notrunc,fsync status=none
  rm -f "${records[0]}"
fi
# Every image holds what it held: the first sectors are back and nothing else was written.
for name in a.img b.img ro.img d.img e.img; do
  cmp -s "$scratch/$name" "$scratch/$name.before" || fail "$name changed: $(cmp "$scratch/$name" "$scratch/$name.before" 2>&1)"
done
# The records went where the playbook's environment said, and none is left behind.
[ -d "$scratch/state/keldron" ] || fail "no record directory in keldron_environment's XDG_STATE_HOME"
[ -e "$scratch/outer-state" ] && fail "keldron kept records in ansible's own XDG_STATE_HOME, not keldron_environment's"
left=$(find "$scratch/state" -type f | sed "s|$scratch|SCRATCH|")
[ -z "$left" ] || fail "records left behind: $left"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "passed"
