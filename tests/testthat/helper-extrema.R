# A direct transcription of the extrema rules, one step at a time, used as the
# reference the native finder must match bit for bit.
reference_extrema <- function(x) {
  n <- length(x)
  if (n == 0) return(list(lists = rep(list(numeric()), 4), signs_ok = 1L))
  max_pos <- max_val <- min_pos <- min_val <- numeric(n)
  max_pos[1] <- 0; max_val[1] <- x[1]; min_pos[1] <- 0; min_val[1] <- x[1]
  n_max <- n_min <- 1
  if (n == 1) return(list(lists = list(0, x[1], 0, x[1]), signs_ok = 1L))
  slope <- "none"; plateau <- 0; signs_ok <- 1L
  for (i in 0:(n - 2)) {
    a <- x[i + 1]; b <- x[i + 2]
    if (isTRUE(b > a)) {
      if (slope == "falling") {
        n_min <- n_min + 1; min_pos[n_min] <- i - plateau * 0.5; min_val[n_min] <- a
        if (!(a < 0)) signs_ok <- 0L
      }
      slope <- "rising"; plateau <- 0
    } else if (isTRUE(b < a)) {
      if (slope == "rising") {
        n_max <- n_max + 1; max_pos[n_max] <- i - plateau * 0.5; max_val[n_max] <- a
        if (!(a > 0)) signs_ok <- 0L
      }
      slope <- "falling"; plateau <- 0
    } else {
      plateau <- plateau + 1
    }
  }
  n_max <- n_max + 1; max_pos[n_max] <- n - 1; max_val[n_max] <- x[n]
  n_min <- n_min + 1; min_pos[n_min] <- n - 1; min_val[n_min] <- x[n]
  extrapolate <- function(p, v, beyond) {
    k <- length(p)
    if (k <= 3) return(v)
    e <- ((v[3] - v[2]) * (0 - p[2])) / (p[3] - p[2]) + v[2]
    if (isTRUE(beyond(e, v[1]))) v[1] <- e
    e <- ((v[k - 1] - v[k - 2]) * ((n - 1) - p[k - 2])) / (p[k - 1] - p[k - 2]) + v[k - 2]
    if (isTRUE(beyond(e, v[k]))) v[k] <- e
    v
  }
  max_pos <- max_pos[seq_len(n_max)]; min_pos <- min_pos[seq_len(n_min)]
  max_val <- extrapolate(max_pos, max_val[seq_len(n_max)], `>`)
  min_val <- extrapolate(min_pos, min_val[seq_len(n_min)], `<`)
  list(lists = list(max_pos, max_val, min_pos, min_val), signs_ok = signs_ok)
}

extrema_points <- function(x) .Call("extremaPoints", x, PACKAGE = "morvik")

# Signals that exercise every path of the finder: plateaus (also at the ends),
# NaN and NA, signed zeros, monotone runs longer than a scan block, noise.
generated_signals <- function(seed = 1) {
  set.seed(seed)
  out <- list()
  for (n in c(0:12, 15:18, 31, 64, 100, 257)) {
    for (kind in 1:6) {
      x <- switch(kind,
        rnorm(n),
        round(rnorm(n)),                                    # many plateaus
        cumsum(sample(c(-1, 0, 0, 1), n, replace = TRUE)),  # random walk with plateaus
        sin(seq_len(n) / 7) + seq_len(n) / 50,              # smooth, long monotone runs
        sample(c(0, -0, 1, -1, NaN, NA, Inf, -Inf), n, replace = TRUE),
        rep_len(c(rep(1, 9), rep(2, 11), 0), n))            # plateaus longer than a block
      out[[length(out) + 1]] <- as.double(x)
    }
  }
  out
}
