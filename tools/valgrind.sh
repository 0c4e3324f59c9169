#!/bin/sh
# Runs the whole test suite under valgrind memcheck (R -d valgrind), the test
# children and native test drivers included (compilers excepted). Ends with
#   valgrind: CLEAN (...)   or   valgrind: FAILED (...)
# and a matching exit status. An error report whose stack passes through the
# package's code fails the run, and so does a definitely, indirectly or
# possibly lost block that the package's code allocated. Reports elsewhere
# (in R itself at exit, in shells) are counted but are not the package's.
# Justified suppressions go in tools/valgrind.supp. Takes a while: the suite
# runs some 20 to 50 times slower.
set -e
cd "$(dirname "$0")/.."
. tools/suite-verdict.sh
work=$(mktemp -d)
trap 'if [ "$verdict" = CLEAN ]; then rm -rf "$work"; else echo "logs kept in $work"; fi' EXIT
verdict=FAILED
mkdir -p "$work/lib" "$work/logs"

echo "== building with -g -O1"
if ! R_MAKEVARS_USER="$PWD/tools/valgrind.mk" R CMD INSTALL --preclean -l "$work/lib" . >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "valgrind: FAILED (the build did not install)"
  exit 1
fi
./cleanup

echo "== test suite under valgrind memcheck"
skip='*/cc1*,*/as,*/collect2,*/ld,*/ld.bfd,*gcc*,*g++*,*/x86_64-linux-gnu-*,*/make,*/which,*/uname,*/sed,*/rm,*/mkdir,*/cat'
vg="valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible"
vg="$vg --num-callers=40 --error-limit=no --trace-children=yes --trace-children-skip=$skip"
vg="$vg --suppressions=$PWD/tools/valgrind.supp --log-file=$work/logs/vg.%p"
status=0
MORVIK_CHECK_TOOL=valgrind MORVIK_FUZZ_TIMEOUT=3000 R_LIBS="$work/lib" \
  R -d "$vg" --vanilla --slave -f tools/testthat.R >"$work/tests.log" 2>&1 || status=$?
grep -a "^testthat:" "$work/tests.log" || tail -n 5 "$work/tests.log"

summary=$(Rscript --vanilla - "$work/logs" <<'RSCRIPT'
ours_pattern <- "morvik\\.so|\\((basis|dense_solve|extrema|init|normal_system|spline)\\.cpp:|[(/]src/[a-z_]+\\.(cpp|h):"
errors <- 0; leaks <- 0; others <- 0; shown <- character()
for (f in list.files(commandArgs(TRUE)[1], full.names = TRUE)) {
  text <- sub("^==[0-9]+== ?", "", readLines(f, warn = FALSE))
  blank <- which(text == "")
  starts <- c(1, blank + 1)
  ends <- c(blank - 1, length(text))
  for (k in seq_along(starts)) {
    if (starts[k] > ends[k]) next
    block <- text[starts[k]:ends[k]]
    if (!any(grepl("^   (at|by) 0x", block))) next
    head <- block[1]
    if (grepl("^(HEAP|LEAK|ERROR) SUMMARY|^Memcheck|^Copyright|^Using|^Command", head)) next
    is_leak <- grepl("are (definitely|indirectly|possibly) lost", head)
    if (grepl(ours_pattern, paste(block, collapse = "\n"))) {
      if (is_leak) leaks <- leaks + 1 else errors <- errors + 1
      shown <- c(shown, paste0("[", basename(f), "]"), utils::head(block, 14), "")
    } else if (!grepl("still reachable", head)) others <- others + 1
  }
}
writeLines(shown, stderr())
cat(errors, leaks, others)
RSCRIPT
)
set -- $summary
echo "== errors in package code: $1; leaks owned by package code: $2; reports elsewhere: $3"
suite_verdict valgrind "$status" "$work/tests.log" "$1" "$2" "$1 errors and $2 leaks in package code"
