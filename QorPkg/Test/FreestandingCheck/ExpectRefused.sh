#!/bin/sh
# Builds an image target of an image tree that must not build, and passes only when the compiler
# refused it for using a poisoned runtime name.
tree=$1
target=$2
output=$(cmake --build "$tree" --target "$target" 2>&1)
if [ $? -eq 0 ]; then
  echo "$target was built: image code can call the C runtime"
  exit 1
fi
if ! printf '%s\n' "$output" | grep -q "attempt to use a poisoned identifier"; then
  printf '%s\n' "$output"
  echo "$target failed to build for another reason than the poisoned runtime"
  exit 1
fi
printf '%s\n' "$output" | grep -m1 "poisoned identifier"
