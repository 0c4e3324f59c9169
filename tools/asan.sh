#!/bin/sh
# Builds morvik with AddressSanitizer and UndefinedBehaviorSanitizer (gcc) and
# runs the whole test suite under them. Ends with the line
#   asan: CLEAN (...)   or   asan: FAILED (...)
# and a matching exit status.
#
# R itself is not instrumented, so the sanitizer runtimes are preloaded into
# (and the install skips its load test, which would run without them)
# every process of the run (R, the test children, the native test drivers).
# What this can see: any access by the package's code outside a block of
# malloc'd memory (R's large vectors, std::vector, SuperLU's blocks),
# use after free, undefined behaviour in the package's code (it aborts), and
# leaks of malloc'd memory whose allocation stack passes through the
# package's code, such as a buffer left behind when an R error jumps over its
# owner. What it cannot see: overruns inside R's own small-vector pages
# (those are carved out of larger blocks) or inside libraries that are not
# instrumented, and R objects kept alive by mistake, which R still reaches.
# R's own leaks at exit are not ours and are not counted.
set -e
cd "$(dirname "$0")/.."
. tools/suite-verdict.sh
work=$(mktemp -d)
# The logs are kept when the verdict is not clean.
trap 'if [ "$verdict" = CLEAN ]; then rm -rf "$work"; else echo "logs kept in $work"; fi' EXIT
verdict=FAILED
mkdir -p "$work/lib" "$work/logs"

echo "== building with -fsanitize=address,undefined"
if ! R_MAKEVARS_USER="$PWD/tools/asan.mk" R CMD INSTALL --preclean --no-test-load -l "$work/lib" . >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "asan: FAILED (the sanitized build did not install)"
  exit 1
fi
./cleanup

asan_lib=$(gcc -print-file-name=libasan.so)
ubsan_lib=$(gcc -print-file-name=libubsan.so)
echo "== test suite under $asan_lib"
# Sanitizer reports never change an exit status here (exitcode=0, which
# LeakSanitizer shares with AddressSanitizer): the compilers and shells of the
# run leak by design. The logs are judged below instead, and the suite must
# have run to its end.
status=0
LD_PRELOAD="$asan_lib $ubsan_lib" \
ASAN_OPTIONS="log_path=$work/logs/asan:detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=30:detect_odr_violation=0:handle_segv=1:allow_user_segv_handler=1" \
LSAN_OPTIONS="exitcode=0" \
UBSAN_OPTIONS="log_path=$work/logs/ubsan:print_stacktrace=1:halt_on_error=1" \
MORVIK_CHECK_TOOL=asan R_LIBS="$work/lib" Rscript tools/testthat.R >"$work/tests.log" 2>&1 || status=$?
tail -n 3 "$work/tests.log"

# Judge the reports: every sanitizer error counts; a leak counts when its
# allocation stack names the package's library.
summary=$(Rscript --vanilla - "$work/logs" <<'RSCRIPT'
logs <- list.files(commandArgs(TRUE)[1], full.names = TRUE)
errors <- 0; ours <- 0; others <- 0; shown <- character()
for (f in logs) {
  text <- readLines(f, warn = FALSE)
  starts <- grep("^(Direct|Indirect) leak of", text)
  err <- grep("ERROR: AddressSanitizer|runtime error:", text)
  err <- setdiff(err, grep("ERROR: LeakSanitizer", text))
  if (length(err)) {
    errors <- errors + length(err)
    shown <- c(shown, paste0("[", basename(f), "]"), utils::head(text[err[1]:length(text)], 20))
  }
  ends <- c(starts[-1] - 1, length(text))
  for (k in seq_along(starts)) {
    block <- text[starts[k]:ends[k]]
    if (any(grepl("morvik\\.so|/src/[a-z_]+\\.(cpp|h)", block))) {
      ours <- ours + 1; shown <- c(shown, paste0("[", basename(f), "]"), utils::head(block, 20))
    } else others <- others + 1
  }
}
writeLines(shown, stderr())
cat(errors, ours, others)
RSCRIPT
)
set -- $summary
echo "== sanitizer errors: $1; leaks owned by package code: $2; leaks elsewhere (R, compilers, shells): $3"
suite_verdict asan "$status" "$work/tests.log" "$1" "$2" "$1 sanitizer errors, $2 package leaks"
