#!/bin/sh
# Shows that the working tree gives the same results as an earlier commit:
# both are built into temporary libraries, tools/same-results.R saves the
# results of its fixed calls with each, and compares them bit for bit.
#
#   sh tools/same-results.sh REV
set -e
cd "$(dirname "$0")/.."
rev=${1:?usage: sh tools/same-results.sh REV}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/before-src" "$work/before" "$work/after"
git archive "$rev" | tar -x -C "$work/before-src"
R CMD INSTALL --preclean -l "$work/before" "$work/before-src" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
R CMD INSTALL --preclean -l "$work/after" . >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
R_LIBS="$work/before" Rscript tools/same-results.R save "$work/before.rds"
R_LIBS="$work/after" Rscript tools/same-results.R save "$work/after.rds"
Rscript tools/same-results.R compare "$work/before.rds" "$work/after.rds"
