#!/bin/sh
# The early-phase link's launcher ($1) drops lld-link's expected alignment warning and nothing
# else: another warning and the linker's status pass through, and a quiet link stays quiet.
launcher=$1
expected='lld-link: warning: /align specified without /driver; image may not run'
err=$("$launcher" sh -c "echo '$expected' >&2; echo 'lld-link: warning: something new' >&2; exit 3" 2>&1 >/dev/null)
status=$?
if [ $status -ne 3 ]; then
  echo "the linker's status 3 came back as $status"
  exit 1
fi
if [ "$err" != "lld-link: warning: something new" ]; then
  printf 'expected only the new warning, got:\n%s\n' "$err"
  exit 1
fi
err=$("$launcher" sh -c "echo '$expected' >&2" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$err" ]; then
  printf 'a link with the expected warning alone: status %s, output:\n%s\n' "$status" "$err"
  exit 1
fi
