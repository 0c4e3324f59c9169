# The extrema finder on ten million samples, against a vectorised base-R
# finder of the same turning points and against one pass of sum(x) over the
# same vector, for a random walk (many extrema) and a smooth signal (few).
# Run from the repository root with the package installed:
#   Rscript bench/extrema.R
library(morvik)
source(file.path("bench", "common.R"))

n <- 1e7
set.seed(1)
signals <- list("random walk" = cumsum(rnorm(n)),
                "smooth signal" = sin(seq(0, 400 * pi, length.out = n)))

# Strict turning points through sign changes of the differences: the usual
# vectorised idiom (it has no notion of plateaus, which these signals lack).
base_r_extrema <- function(x) {
  turn <- diff(sign(diff(x)))
  maxima <- which(turn < 0) + 1L
  minima <- which(turn > 0) + 1L
  list(maxima, x[maxima], minima, x[minima])
}

for (name in names(signals)) {
  x <- signals[[name]]
  native <- .Call("extremaPoints", x, PACKAGE = "morvik")
  reference <- base_r_extrema(x)
  stopifnot(identical(native[[1L]][-c(1L, length(native[[1L]]))] + 1, as.double(reference[[1L]])),
            identical(native[[3L]][-c(1L, length(native[[3L]]))] + 1, as.double(reference[[3L]])))
  times <- c("extremaPoints (.Call)" =
               time_of(function() .Call("extremaPoints", x, PACKAGE = "morvik")),
             "extrema() (R front, data frames)" = time_of(function() extrema(x)),
             "vectorised base R (diff/sign/which)" = time_of(function() base_r_extrema(x)),
             "sum(x)" = time_of(function() sum(x)))
  report_times(sprintf("%s, %.0e samples, %d maxima and %d minima", name, n,
                       length(native[[1L]]), length(native[[3L]])), times)
  report_ratio("base R / extremaPoints", times[[3L]] / times[[1L]])
  report_ratio("extremaPoints / sum(x)", times[[1L]] / times[[4L]])
}

# The lists are written into fresh result vectors; the first touch of their
# pages is part of the finder's time and none of sum(x)'s. Page faults of one
# call, as the kernel counts them for this process:
faults <- function() {
  stat <- strsplit(readLines("/proc/self/stat"), " ")[[1L]]
  as.numeric(stat[10L]) + as.numeric(stat[12L])
}
if (file.exists("/proc/self/stat")) {
  x <- signals[[1L]]
  before <- faults()
  invisible(.Call("extremaPoints", x, PACKAGE = "morvik"))
  cat(sprintf("\npage faults of one extremaPoints call on %.0e samples: %.0f (sum(x): ", n,
              faults() - before))
  before <- faults()
  invisible(sum(x))
  cat(sprintf("%.0f)\n", faults() - before))
  spent <- system.time(for (i in 1:5) .Call("extremaPoints", x, PACKAGE = "morvik")) / 5
  cat(sprintf("time of one call split by the kernel: user %.3f s, system %.3f s\n",
              spent[["user.self"]], spent[["sys.self"]]))
}
