#!/bin/sh
# Native fuzz targets, built with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer:
#   extrema: emd_find_extrema and emd_find_maxima (src/extrema.cpp)
#   pchip:   dpchsp, dpchfe and dchfev (src/spline.cpp)
# Each runs for SECONDS (default 60) from an empty corpus. Ends with
#   fuzz-native: CLEAN (...)   or   fuzz-native: FAILED (...)
# Usage: sh tools/fuzz-native.sh [SECONDS]
# Installs clang's libFuzzer runtime (Debian's libclang-rt-14-dev) if it is
# missing.
set -e
cd "$(dirname "$0")/.."
seconds=${1:-60}
CLANGXX=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$CLANGXX" ]; then
  echo "fuzz-native: FAILED (no clang++; install Debian's clang-14)"
  exit 1
fi
if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' >"$probe/p.cpp"
if ! "$CLANGXX" -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  echo "== installing libFuzzer's runtime"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends libclang-rt-14-dev >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$probe"; if [ "$verdict" = CLEAN ]; then rm -rf "$work"; else echo "crash inputs and logs kept in $work"; fi' EXIT
verdict=FAILED
r_home=$(R RHOME)
flags="-g -O1 -fno-omit-frame-pointer -ffp-contract=off -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
flags="$flags $(R CMD config --cppflags) -Isrc"
libs="-L$r_home/lib -lR -Wl,-rpath,$r_home/lib"

# build NAME SOURCE...
build() {
  name=$1; shift
  # shellcheck disable=SC2086
  "$CLANGXX" $flags "$@" $libs -o "$work/$name"
}
build extrema tools/fuzz-native/extrema_target.cpp src/extrema.cpp
build pchip tools/fuzz-native/pchip_target.cpp src/spline.cpp

failed=""
summary=""
for target in extrema pchip; do
  mkdir -p "$work/corpus-$target"
  echo "== $target: $seconds s"
  if (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "./$target" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -print_final_stats=1 \
        "corpus-$target" >"$target.log" 2>&1); then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    summary="$summary $target: $runs runs, no failure;"
  else
    failed="$failed $target"
    grep -E "ERROR|runtime error|SUMMARY|#[0-9] " "$work/$target.log" | head -n 30
    summary="$summary $target: FAILED;"
  fi
done
if [ -z "$failed" ]; then verdict=CLEAN; fi
echo "fuzz-native: $verdict ($summary $seconds s each)"
[ "$verdict" = CLEAN ]
