#!/bin/bash
# Runs RuntimeConsoleSelfTest.efi twice on the testbed over one state file, with typed keys on a
# screen grid, and checks its report, the exit, and the boot option as efibootmgr reads it.
# usage: SelfTest.sh TESTBED IMAGE WORKDIR
set -u
testbed=$1 image=$2 work=$3
[ -x "$testbed" ] || { echo "no testbed program: $testbed"; exit 1; }
[ -f "$image" ] || { echo "image not built: $image"; exit 1; }
rm -rf "$work" && mkdir -p "$work"
printf 'hello{ENTER}{WAIT 100}{CTRL-C}{F7}' > "$work/keys"
failed=0
expect() {  # expect FILE TEXT
  grep -qF -- "$2" "$1" || { echo "missing in $(basename "$1"): $2"; failed=1; }
}
for run in 1 2; do
  "$testbed" --grid 80x25 --virtual-clock --keys "$work/keys" --state "$work/state" \
    --efivarfs "$work/efivars" --screen "$work/screen$run" "$image" >"$work/out$run" 2>"$work/err$run"
  status=$?
  [ $status -eq 0 ] || { echo "run $run exited with $status"; cat "$work/err$run"; failed=1; }
  expect "$work/err$run" "ResetSystem shutdown, status 0x0"
  # The report variable, from the efivarfs dump: 4 bytes of attributes, then UCS-2 text.
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.stdout.write(d[4:].decode("utf-16-le"))' \
    "$work/efivars/SelfTestReport-5c1e7e57-0b7a-4e0f-8d36-214a901b6cd2" >"$work/report$run" 2>&1
  for text in "run $run" "crc ok" "time ok" "boot option ok" "typed: hello" "ctrl-c ok" "F7 ok" "╔══╗ colour"; do
    expect "$work/report$run" "$text"
  done
  ! grep -q FAILED "$work/report$run" || { echo "a check failed:"; cat "$work/report$run"; failed=1; }
  # The grid, when the program writes it at a reset too: yellow on blue (0x1e) where the box is.
  if [ -f "$work/screen$run" ]; then
    expect "$work/screen$run" "typed: hello"
    grep -A30 -- '--- attributes ---' "$work/screen$run" | grep -q '1e1e1e1e' || { echo "no colour on the grid"; failed=1; }
  fi
done
expect "$work/report1" "year 2025"
expect "$work/report2" "year 2031"   # the clock offset SetTime kept
expect "$work/report2" "size probe ok"
if command -v efibootmgr >/dev/null; then
  EFIVARFS_PATH="$work/efivars/" efibootmgr -v >"$work/efibootmgr" 2>&1
  expect "$work/efibootmgr" "Boot0001* Self-test option"
  expect "$work/efibootmgr" 'File(\EFI\SELFTEST.EFI)'
fi
[ $failed -eq 0 ] && echo "self-test passed"
exit $failed
