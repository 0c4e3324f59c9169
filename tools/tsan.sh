#!/bin/sh
# Builds tools/pool-stress.cpp against src/pool.cpp with ThreadSanitizer
# (g++) and runs it: a data race or a lost or repeated task ends the run in
# failure. A machine whose memory layout ThreadSanitizer cannot run in says
# so and is skipped.
set -e
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rhome=$(R RHOME)
flags="-std=gnu++14 -O1 -g -fsanitize=thread -pthread -Isrc $("$rhome/bin/R" CMD config --cppflags)"
ldflags="$("$rhome/bin/R" CMD config --ldflags)"
echo 'int main() { return 0; }' > "$work/empty.cpp"
if ! g++ -fsanitize=thread "$work/empty.cpp" -o "$work/empty" 2>/dev/null || ! "$work/empty" 2>/dev/null; then
  echo "== ThreadSanitizer cannot run here: the stress test of the threads is skipped"
  exit 0
fi
# shellcheck disable=SC2086
g++ $flags tools/pool-stress.cpp src/pool.cpp -o "$work/pool-stress" $ldflags
LD_LIBRARY_PATH="$rhome/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$work/pool-stress"
