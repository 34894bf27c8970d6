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
  sed "s/^/@@err $1 /" /tmp/setup.err >&3 2>/dev/null
}

# run_case NAME DEVICE SECONDS KEYS DISARM: one keldron run on DEVICE, killed after SECONDS.
# Without KEYS it is `keldron --test --json`; with KEYS the screens are driven by those keys and
# the report file is what comes back. DISARM (shell) takes the fault away before the sector is
# read back.
run_case() {
  local name=$1 dev=$2 limit=$3 keys=$4 disarm=$5 dir=/tmp/case-$1 t0 t1 rc
  mkdir -p $dir /state/$name
  chmod 700 /state/$name
  cd $dir
  t0=$(uptime_s)
  if [ -z "$keys" ]; then
    KELDRON_HD0=$dev XDG_STATE_HOME=/state/$name timeout -s KILL $limit keldron --test --json \
      >out 2>err </dev/null
    rc=$?
  else
    printf '%s' "$keys" | KELDRON_HD0=$dev XDG_STATE_HOME=/state/$name \
      timeout -s KILL $limit keldron /FILE >screen 2>err
    rc=$?
    cp KELDRON.TXT out 2>/dev/null || : >out
  fi
  t1=$(uptime_s)
  cd /
  sed "s/^/@@out $name /" $dir/out >&3
  sed "s/^/@@err $name /" $dir/err >&3
  echo "@@case $name rc=$rc t0=$t0 t1=$t1 dev=$dev" >&3
  [ -z "$disarm" ] || eval "$disarm" 2>/dev/null
  echo "@@sector $name $(sector_md5 $dev direct) $(sector_md5 $dev buffered)" >&3
}
