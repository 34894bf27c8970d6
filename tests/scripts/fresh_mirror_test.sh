#!/usr/bin/env bash
# Which mirror scripts/fresh-check bootstraps from: the first `deb` URI for bookworm in the APT
# sources (sources.list first, then sources.list.d/*.list and *.sources in name order; deb-src,
# other suites and disabled stanzas do not count), KELDRON_FRESH_MIRROR over them, and with none a
# line that says to set it (exit 2). Each case is a scratch APT directory of its own.
#
#   fresh_mirror_test.sh FRESH_CHECK
set -uo pipefail
script=$1
failures=0
tmp=$(mktemp -d "${TMPDIR:-/tmp}/keldron-mirror.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# case NAME EXPECTED [VAR=VALUE...]: the APT directory is $tmp/NAME, filled before the call;
# EXPECTED is the URI printed, or "refused" for exit 2 with the line about KELDRON_FRESH_MIRROR.
case_() {
  local name=$1 expected=$2 out rc
  shift 2
  out=$(env -u KELDRON_FRESH_MIRROR KELDRON_FRESH_APT_DIR="$tmp/$name" "$@" bash "$script" --mirror 2>&1)
  rc=$?
  if [ "$expected" = refused ]; then
    if [ $rc -eq 2 ] && grep -q 'set KELDRON_FRESH_MIRROR' <<<"$out"; then echo "ok    $name"; return; fi
  elif [ $rc -eq 0 ] && [ "$out" = "$expected" ]; then
    echo "ok    $name"
    return
  fi
  echo "FAIL  $name: exit $rc, said: $out (wanted: $expected)" >&2
  failures=$((failures + 1))
}
apt() { mkdir -p "$tmp/$1/sources.list.d"; }

apt one-line
cat >"$tmp/one-line/sources.list" <<'LIST'
# deb http://commented.example/debian bookworm main
deb-src http://source.example/debian bookworm main
deb http://updates.example/debian bookworm-updates main
deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://first.example/debian bookworm main # a note
deb http://second.example/debian bookworm main
LIST
case_ one-line http://first.example/debian

apt deb822
cat >"$tmp/deb822/sources.list.d/debian.sources" <<'LIST'
Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: http://source.example/debian
Suites: bookworm

# the security archive: another suite
Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security

Types: deb deb-src
URIs: http://first.example/debian
 http://second.example/debian
Suites: bookworm-updates bookworm
Components: main
LIST
case_ deb822 http://first.example/debian

apt order
echo "deb http://none.example/debian trixie main" >"$tmp/order/sources.list.d/a.list"
printf 'Types: deb\nURIs: http://b.example/debian\nSuites: bookworm\n' >"$tmp/order/sources.list.d/b.sources"
echo "deb http://c.example/debian bookworm main" >"$tmp/order/sources.list.d/c.list"
case_ order http://b.example/debian

apt main-list-first
echo "deb http://main.example/debian bookworm main" >"$tmp/main-list-first/sources.list"
echo "deb http://d.example/debian bookworm main" >"$tmp/main-list-first/sources.list.d/a.list"
case_ main-list-first http://main.example/debian

apt none
echo "deb http://none.example/debian trixie main" >"$tmp/none/sources.list"
printf 'Types: deb-src\nURIs: http://src.example/debian\nSuites: bookworm\n' >"$tmp/none/sources.list.d/s.sources"
case_ none refused
case_ missing-directory refused

apt overridden
echo "deb http://main.example/debian bookworm main" >"$tmp/overridden/sources.list"
out=$(KELDRON_FRESH_MIRROR=http://given.example/debian KELDRON_FRESH_APT_DIR="$tmp/overridden" bash "$script" --mirror 2>&1)
if [ "$out" = http://given.example/debian ]; then echo "ok    overridden"; else
  echo "FAIL  overridden: said $out" >&2
  failures=$((failures + 1))
fi

if grep -qiE '(deb|ftp|security)\.debian\.org|mirrors?\.[a-z]' "$script"; then
  echo "FAIL  the script names an archive host" >&2
  failures=$((failures + 1))
fi

[ $failures -eq 0 ] || exit 1
