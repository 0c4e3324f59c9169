#!/bin/sh
# Runs the whole test suite twice: on a build with every compiler warning
# fatal, and on a build for a target with fused multiply-add instructions,
# which must give the same bits.
set -e
cd "$(dirname "$0")/.."
lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT

echo "== strict build"
mkdir -p "$lib/strict"
R_MAKEVARS_USER="$PWD/tools/strict.mk" R CMD INSTALL --preclean -l "$lib/strict" . >"$lib/install.log" 2>&1 \
  || { cat "$lib/install.log"; exit 1; }
R_LIBS="$lib/strict" Rscript tools/testthat.R

if grep -qw fma /proc/cpuinfo 2>/dev/null; then
  echo "== build with -march=haswell (FMA instructions available)"
  mkdir -p "$lib/fma"
  R_MAKEVARS_USER="$PWD/tools/fma.mk" R CMD INSTALL --preclean -l "$lib/fma" . >"$lib/install.log" 2>&1 \
    || { cat "$lib/install.log"; exit 1; }
  R_LIBS="$lib/fma" Rscript tools/testthat.R
else
  echo "== this CPU has no FMA instructions: the -march=haswell run is skipped"
fi
