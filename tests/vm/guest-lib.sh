# Shell procedures of a rig guest (busybox sh), sourced by its /init. Every line meant for the
# host goes to descriptor 3 (the second serial port) and starts with "@@KIND CASE".

uptime_s() { cut -d' ' -f1 /proc/uptime; }

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds or SECONDS have passed.
wait_for() {
  local limit=$(( $1 * 10 )) i=0
  shift
  while [ $i -lt $limit ]; do
    "$@" && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

# disk_with_serial SERIAL: prints /dev/NAME of the whole disk whose serial is SERIAL, found on
# the disk's own node (virtio), its device (NVMe controller, SCSI VPD page 80h) or a node above
# it (the USB device).
disk_with_serial() {
  local b f d
  for b in /sys/block/*; do
    for f in $b/serial $b/device/serial $b/device/vpd_pg80; do
      if [ -r $f ] && grep -q "$1" $f 2>/dev/null; then echo /dev/${b##*/}; return 0; fi
    done
    d=$(readlink -f $b/device 2>/dev/null)
    while [ -n "$d" ] && [ "$d" != /sys ]; do
      if [ -r $d/serial ] && grep -q "$1" $d/serial 2>/dev/null; then echo /dev/${b##*/}; return 0; fi
      d=${d%/*}
    done
  done
  return 1
}

# ready DEVICE: the node is there and has a size.
ready() { [ -b "$1" ] && [ "$(blockdev --getsize64 "$1" 2>/dev/null || echo 0)" -gt 0 ]; }

find_disk() {
  local dev want=$1
  wait_for 60 eval 'dev=$(disk_with_serial "$want") && ready "$dev"' || return 1
  echo "$dev"
}

wait_node() { wait_for 30 ready "$1"; }

disk_with_model() {
  local b
  for b in /sys/block/sd*; do
    if grep -q "$1" $b/device/model 2>/dev/null; then echo /dev/${b##*/}; return 0; fi
  done
  return 1
}

wait_disk_model() {
  local dev want=$1
  wait_for 30 eval 'dev=$(disk_with_model "$want") && ready "$dev"' || return 1
  echo "$dev"
}

mount_state() {
  local dev
  dev=$(find_disk RIG-STATE) && mount -t ext2 "$dev" /state
}

# put_sector DEVICE: writes the case's sample first sector ($SAMPLE) to a device made in the
# guest, then drops what the page cache holds of it.
put_sector() {
  dd if="$SAMPLE" of="$1" bs=512 count=1 conv=notrunc,fsync 2>/dev/null || return 1
  blockdev --flushbufs "$1" 2>/dev/null
  echo 3 > /proc/sys/vm/drop_caches
}

# sector_md5 DEVICE direct|buffered: the MD5 of the first 512 bytes, or "unread".
sector_md5() {
  local flag=
  [ "$2" = direct ] && flag=iflag=direct
  rm -f /tmp/sector
  dd if="$1" of=/tmp/sector bs=4096 count=1 $flag 2>/dev/null ||
    dd if="$1" of=/tmp/sector bs=512 count=1 $flag 2>/dev/null
  if [ "$(head -c 512 /tmp/sector 2>/dev/null | wc -c)" -eq 512 ]; then
    head -c 512 /tmp/sector | md5sum | cut -d' ' -f1
  else
    echo unread
  fi
}

# case_missing NAME: the case's device could not be made or its fault not set.
case_missing() {
  echo "@@missing $1" >&3
  awk -v p="@@err $1 " '{ print p $0 }' /tmp/setup.err >&3 2>/dev/null
}

# run_case NAME DEVICE SECONDS KEYS DISARM: one keldron run on DEVICE, killed after SECONDS.
# Without KEYS it is `keldron --test --json`; with KEYS the screens are driven by those keys (a
# "~" waits 2 s), with $SWITCH (/FILE, for the report file, or nothing) on the command line. DISARM (shell) takes the fault away
# before the sector is read back. The records are kept under /state/$STATE_NAME ($NAME unless
# set), so that a later case can meet the records of an earlier one.
run_case() {
  local name=$1 dev=$2 limit=$3 keys=$4 disarm=$5 dir=/tmp/case-$1 t0 t1 rc
  local state=/state/${STATE_NAME:-$1}
  mkdir -p $dir $state
  chmod 700 $state
  cd $dir
  t0=$(uptime_s)
  if [ -z "$keys" ]; then
    KELDRON_HD0=$dev XDG_STATE_HOME=$state timeout -s KILL $limit keldron --test --json $MORE \
      >out 2>err </dev/null
    rc=$?
  else
    send_keys "$keys" | KELDRON_HD0=$dev XDG_STATE_HOME=$state \
      timeout -s KILL $limit keldron $SWITCH >screen 2>err
    rc=$?
    cp KELDRON.TXT out 2>/dev/null || : >out
  fi
  t1=$(uptime_s)
  cd /
  report_case $name $rc $t0 $t1 $dev "$disarm"
}

send_keys() {
  local rest=$1
  while [ -n "$rest" ]; do
    printf '%s' "${rest%%~*}"
    case $rest in
      *~*) rest=${rest#*~}; sleep 2 ;;
      *) rest= ;;
    esac
  done
}

# report_case NAME STATUS T0 T1 DEVICE DISARM: sends what the run in /tmp/case-NAME left.
report_case() {
  local name=$1 dir=/tmp/case-$1
  # awk ends every line, the last one of a file without a line end too.
  awk -v p="@@out $name " '{ print p $0 }' $dir/out >&3
  awk -v p="@@err $name " '{ print p $0 }' $dir/err >&3
  [ -f $dir/screen ] && awk -v p="@@screen $name " '{ print p $0 }' $dir/screen >&3
  echo "@@case $name rc=$2 t0=$3 t1=$4 dev=$5" >&3
  [ -z "$6" ] || eval "$6" 2>/dev/null
  echo "@@sector $name $(sector_md5 $5 direct) $(sector_md5 $5 buffered)" >&3
}

# hold_test NAME DEVICE unplug QEMU_ID | kill: a test through the screens on DEVICE, held at its
# pause after TEST #2 (the disk holds the 00h pattern, the record is on the state disk) while
# the host takes the device QEMU_ID away, and then the test goes on; or while keldron is killed
# with SIGKILL.
hold_test() {
  local name=$1 dev=$2 action=$3 id=$4 dir=/tmp/case-$1 node=${2#/dev/} t0 t1 rc pid zeros
  local state=/state/${STATE_NAME:-$1}
  mkdir -p $dir $state
  chmod 700 $state
  cd $dir
  rm -f keys
  mkfifo keys
  zeros=$(head -c 512 /dev/zero | md5sum | cut -d' ' -f1)
  t0=$(uptime_s)
  KELDRON_HD0=$dev XDG_STATE_HOME=$state timeout -s KILL 120 keldron /FILE <keys >screen 2>err &
  pid=$!
  exec 4>keys
  printf ' yt ' >&4
  if ! wait_for 60 eval '[ "$(sector_md5 $dev direct)" = "$zeros" ]'; then
    echo "@@note $name the disk never held the 00h pattern" >&3
  elif [ "$action" = kill ]; then
    kill -KILL $(pidof keldron)
    sync
  else
    echo "@@monitor $name device_del $id" >&3
    wait_for 30 eval '[ ! -e /sys/block/$node ]' || echo "@@note $name the disk is still there" >&3
  fi
  printf '            q' >&4
  exec 4>&-
  wait $pid
  rc=$?
  t1=$(uptime_s)
  cd /
  cp $dir/KELDRON.TXT $dir/out 2>/dev/null || : >$dir/out
  report_case $name $rc $t0 $t1 $dev ""
  record_identities $name $state
}

# record_identities NAME STATE: the identity that each record under STATE was made for.
record_identities() {
  local f
  for f in $2/keldron/*.kept; do
    [ -f "$f" ] && echo "@@note $1 the record is for $(head -n 12 "$f" | grep '^identity: ')" >&3
  done
}

# unplug SERIAL QEMU_ID: the host takes the disk away; returns once the guest has seen it go.
unplug() {
  local want=$1
  echo "@@monitor $CASE device_del $2" >&3
  wait_for 30 eval '! disk_with_serial "$want" >/dev/null'
}
