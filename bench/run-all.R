# Runs every benchmark, each in a fresh R process, from the repository root:
#   Rscript bench/run-all.R
# Each prints its times and the ratios against its peers measured in the
# same run. The EMD package from CRAN is installed into bench/lib on first use.
scripts <- setdiff(list.files("bench", pattern = "[.]R$"), c("run-all.R", "common.R"))
rscript <- file.path(R.home("bin"), "Rscript")
status <- 0L
for (s in scripts) {
  cat(sprintf("\n==== bench/%s ====\n", s))
  status <- max(status, system2(rscript, file.path("bench", s)))
}
quit(status = status)
