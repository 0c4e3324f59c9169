# Fuzzes every routine that morvik registers with R (see tests/testthat/fuzz-harness.R)
# against the installed package, and prints the totals: inputs tried, crashed,
# hung, changed an argument (all must be 0). Exits non-zero otherwise.
#
#   Rscript tools/fuzz.R [--inputs N] [--seed S] [--batch B] [--timeout SECONDS] [--no-huge]
#   Rscript tools/fuzz.R --replay I [--seed S]      # show input I and run it here
#
# The long run of the README: Rscript tools/fuzz.R --inputs 60000 --seed 20261220
# (--no-huge leaves out the inputs that must fail to allocate; use it under
# sanitizers or valgrind, whose allocators abort instead.)
args <- commandArgs(TRUE)
option <- function(name, default) {
  k <- match(name, args)
  if (is.na(k)) default else args[k + 1]
}
# The harness lives with the tests, beside this script's directory.
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
harness <- normalizePath(file.path(dirname(script), "..", "tests", "testthat", "fuzz-harness.R"))
options(morvik.fuzz.harness = harness)
source(harness)
seed <- as.numeric(option("--seed", 1))
huge <- !"--no-huge" %in% args
if (!is.null(option("--replay", NULL))) {
  fuzz_replay(seed, as.numeric(option("--replay", NULL)), huge)
  quit(status = 0)
}
started <- Sys.time()
result <- fuzz_run(inputs = as.numeric(option("--inputs", 2000)), seed = seed,
                   batch = as.numeric(option("--batch", 500)),
                   timeout = as.numeric(option("--timeout", 300)), huge = huge, verbose = TRUE)
print(result)
cat(sprintf("fuzz: %.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
quit(status = if (fuzz_clean(result)) 0L else 1L)
