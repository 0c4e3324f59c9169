#!/bin/sh
# Builds the package against a copy of the installed SuperLU headers edited to
# the prototypes of SuperLU 7.x (void input_error, superlu_abort_and_exit
# taking a const char *, version 7.0.0), links it with the installed library
# and runs a solve: the package must build against every SuperLU from 5.2 to
# 7.x, of which only one is installed here. Ends with "superlu 7.x build: OK"
# or "superlu 7.x build: FAILED".
set -e
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "$1" >&2
  echo "superlu 7.x build: FAILED"
  exit 1
}

headers=""
for dir in $(pkg-config --cflags-only-I superlu 2>/dev/null | sed 's/-I//g') \
           /usr/include/superlu /usr/include/SuperLU /usr/local/include/superlu \
           /opt/homebrew/include/superlu; do
  if [ -f "$dir/slu_ddefs.h" ]; then headers=$dir; break; fi
done
[ -n "$headers" ] || fail "no SuperLU headers found"

mkdir "$tmp/include" "$tmp/lib"
cp "$headers"/*.h "$tmp/include/"
util="$tmp/include/slu_util.h"
sed -i.orig \
  -e 's/^extern int[[:space:]]*input_error(char \*, int \*);/extern void    input_error(char *, int *);/' \
  -e 's/^extern void[[:space:]]*superlu_abort_and_exit(char\*);/extern void    superlu_abort_and_exit(const char *);/' \
  -e 's/^#define SUPERLU_MAJOR_VERSION .*/#define SUPERLU_MAJOR_VERSION     7/' \
  -e 's/^#define SUPERLU_MINOR_VERSION .*/#define SUPERLU_MINOR_VERSION     0/' \
  -e 's/^#define SUPERLU_PATCH_VERSION .*/#define SUPERLU_PATCH_VERSION     0/' "$util"
for prototype in 'extern void    input_error(char \*, int \*);' \
                 'extern void    superlu_abort_and_exit(const char \*);' \
                 'SUPERLU_MAJOR_VERSION     7'; do
  grep -q "$prototype" "$util" || fail "could not edit slu_util.h to: $prototype"
done

lib_flags=$(pkg-config --libs superlu 2>/dev/null || echo "-lsuperlu")
if ! SUPERLU_CPPFLAGS="-I$tmp/include" SUPERLU_LIBS="$lib_flags" \
     R CMD INSTALL --preclean --no-test-load -l "$tmp/lib" . >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  fail "the package does not build against the 7.x prototypes"
fi
grep -q "configure: SuperLU 7.0.0" "$tmp/install.log" || {
  cat "$tmp/install.log"
  fail "configure did not take the edited headers"
}
R_LIBS="$tmp/lib" Rscript -e '
  library(morvik)
  x <- solveNormalSystem(list(p = 0:2, j = c(1L, 0L), x = c(1, 1), rhs = c(2, 3)))
  stopifnot(identical(x, c(3, 2)))' || fail "the 7.x-prototype build does not solve"
echo "superlu 7.x build: OK"
