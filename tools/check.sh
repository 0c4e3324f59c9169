#!/bin/sh
# R CMD check --as-cran on a freshly built tarball, with the dependencies that
# tools/setup.sh installs. Installs the tools the check itself uses
# (checkbashisms for configure/cleanup, pandoc for README.md and the vignette,
# qpdf for the check on the size of PDFs, which --as-cran runs once a package
# has a vignette); the package itself is not installed anywhere but in the
# check's own library.
set -e
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
if ! command -v checkbashisms >/dev/null || ! command -v pandoc >/dev/null ||
   ! command -v qpdf >/dev/null; then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends devscripts pandoc qpdf
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
R CMD build --no-manual . >/dev/null
mv morvik_*.tar.gz "$work/"
cd "$work"
# The same checks with or without a network: no time server, and CRAN's
# incoming checks only those that need no remote look-up (CRAN's database
# would add a "New submission" note).
_R_CHECK_SYSTEM_CLOCK_=0 _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_COMPILATION_FLAGS_=TRUE \
  R CMD check --as-cran --no-manual morvik_*.tar.gz || true
status=$(sed -n 's/^Status: //p' morvik.Rcheck/00check.log)
echo "R CMD check: ${status:-no status}"
case "$status" in OK) exit 0 ;; *) grep -A8 -E 'WARNING|ERROR|NOTE' morvik.Rcheck/00check.log; exit 1 ;; esac
