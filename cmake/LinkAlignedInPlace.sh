#!/bin/sh
# Runs an early-phase image's link and drops lld-link's warning that /align without /driver may
# not run: these images run in place, so their section alignment is meant to equal the file
# alignment. Everything else the linker says, and its status, passes through.
output=$("$@" 2>&1)
status=$?
if [ -n "$output" ]; then
  printf '%s\n' "$output" | grep -v -x 'lld-link: warning: /align specified without /driver; image may not run' >&2
fi
exit $status
