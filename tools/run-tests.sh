#!/bin/sh
# Runs the whole test suite on several builds, which must all give the same
# bits and messages: one with every compiler warning fatal, one for a target
# with fused multiply-add instructions, and one with clang when it is there.
# R CMD check --as-cran on the package as it would be submitted comes first,
# then a build against SuperLU headers of the 7.x prototypes, so that the run
# ends with the summary line of the last build's tests. First, that no two
# files of R/ use each other, and the stress test of the native threads.
set -e
cd "$(dirname "$0")/.."
echo "== R/ layout"
Rscript tools/r-layout.R
echo "== the native threads under ThreadSanitizer"
sh tools/tsan.sh
echo "== R CMD check --as-cran"
sh tools/check.sh
lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT

# build_and_test NAME MAKEVARS-FILE [CXX]
build_and_test() {
  echo "== $1 build"
  mkdir -p "$lib/$1"
  if ! R_MAKEVARS_USER="$PWD/tools/$2" R CMD INSTALL --preclean -l "$lib/$1" . >"$lib/install.log" 2>&1; then
    cat "$lib/install.log"
    exit 1
  fi
  R_LIBS="$lib/$1" Rscript tools/testthat.R
}

echo "== SuperLU 7.x prototypes"
sh tools/superlu7-build.sh

build_and_test strict strict.mk
if grep -qw fma /proc/cpuinfo 2>/dev/null; then
  build_and_test fma fma.mk
  CLANGXX=$(command -v clang++ || command -v clang++-14 || true)
  export CLANGXX
  if [ -n "$CLANGXX" ]; then
    build_and_test clang clang.mk
  else
    echo "== no clang++ here: the clang build is skipped"
  fi
else
  echo "== this CPU has no FMA instructions: the -march=haswell and clang builds are skipped"
fi
