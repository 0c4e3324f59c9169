#!/bin/sh
# Installs what morvik needs on a Debian machine and installs the package.
set -e
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
need=""
# r-base-dev brings the compilers and make that R builds packages with;
# knitr, rmarkdown and pandoc build the vignette
for pkg in r-base-dev r-cran-rcpp r-cran-future r-cran-future.apply r-cran-parallelly r-cran-progressr r-cran-knitr r-cran-rmarkdown \
    pandoc libsuperlu-dev libfftw3-dev liblapack-dev libblas-dev pkg-config; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
# clang for the test suite's third build (tools/run-tests.sh), under any of
# its names
command -v clang++ >/dev/null || command -v clang++-14 >/dev/null || need="$need clang"
if [ -n "$need" ]; then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $need
fi
Rscript -e 'for (p in c("testthat", "Matrix")) if (!requireNamespace(p, quietly = TRUE)) install.packages(p)'
# The package with its vignettes: R CMD build makes them (it builds the
# package in a library of its own to run them), and installing the tarball
# puts them where vignette(package = "morvik") finds them.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$PWD
(cd "$work" && R CMD build --no-manual "$repo" >build.log 2>&1) || { cat "$work/build.log"; exit 1; }
R CMD INSTALL --preclean "$work"/morvik_*.tar.gz
