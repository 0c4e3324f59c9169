# Helpers for the spline-basis tests: the two entries, step-by-step references
# written in R (R's double arithmetic rounds every operation on its own, so a
# reference that performs the same operations in the same order gives the same
# bits), a correctly rounded fused multiply-add built from exact transforms,
# and an independent evaluation of periodic B-splines by the Cox-de Boor
# recursion.

tvf_polynomials <- function(knots, order) {
  .Call("_morvik_tvfPolynomials", knots, order, PACKAGE = "morvik")
}

tvf_combine <- function(polynomials, weights) {
  .Call("_morvik_tvfCombine", polynomials, weights, PACKAGE = "morvik")
}

# MD5 sum of the bits of a double vector, for pinning results too costly to
# recompute by a reference in every run.
bits_md5 <- function(x) {
  file <- tempfile()
  on.exit(unlink(file))
  writeBin(as.vector(x), file, endian = "little")
  unname(tools::md5sum(file))
}

# Blocked pairwise sum of every row of X at once, over the columns `cols`: the
# sum of a row's n entries is the plain left-to-right sum from -0 when n < 8,
# two halves split at floor(n/16)*8 when n > 128, and otherwise eight
# interleaved partial sums combined as a tree, followed by the leftover entries.
ref_pairwise_rows <- function(X, cols = seq_len(ncol(X))) {
  n <- length(cols)
  if (n < 8) {
    s <- rep(-0, nrow(X))
    for (i in cols) s <- s + X[, i]
    return(s)
  }
  if (n > 128) {
    m <- n %/% 16 * 8
    return(ref_pairwise_rows(X, cols[1:m]) + ref_pairwise_rows(X, cols[(m + 1):n]))
  }
  r <- lapply(cols[1:8], function(i) X[, i])
  b <- 1
  while (8 * b + 8 <= n) {
    for (l in 1:8) r[[l]] <- r[[l]] + X[, cols[8 * b + l]]
    b <- b + 1
  }
  s <- ((r[[1]] + r[[2]]) + (r[[3]] + r[[4]])) + ((r[[5]] + r[[6]]) + (r[[7]] + r[[8]]))
  for (i in cols[seq_len(n - 8 * b) + 8 * b]) s <- s + X[, i]
  s
}

# The basis by repeated integration, operation for operation, with the work
# table as an n x k matrix (row R + 1 is table row R) and all blocks handled
# together.
ref_polynomials <- function(knots, k) {
  g <- length(knots) - 1
  e <- g + 2 * (k - 1)
  n <- k * e
  i <- 0:(n - 1)
  q <- i %/% k
  r <- i %% k
  m <- (pmin(q + r, e - 1) - (k - 1)) %% g
  H <- knots[m + 2] - knots[m + 1]
  B <- matrix(0, n, k)
  B[r == 0, 1] <- 1
  rows_by_r <- split(seq_len(n), r)  # row r of every block
  for (p in seq_len(k - 1)) {
    for (c in 0:(p - 1)) B[, c + 1] <- (B[, c + 1] * H) / (p - c)
    s <- ref_pairwise_rows(B)
    S <- rep(0, e)
    for (rows in rows_by_r) {
      B[rows, p + 1] <- S
      S <- S + s[rows]
    }
    total <- S[q + 1]
    for (c in 0:p) B[, c + 1] <- B[, c + 1] / total
    # Row R takes row R + k - 1, which lies after it and is not yet differenced.
    R <- 1:(n - k + 1)
    B[R, 1:(p + 1)] <- B[R, 1:(p + 1), drop = FALSE] - B[R + k - 1, 1:(p + 1), drop = FALSE]
    B[r == 0, p + 1] <- 0
  }
  t <- rep(0:(g - 1), each = k)
  j <- rep(0:(k - 1), g)
  R <- t * k + (k - 1) * (j + 1) + 1
  h <- H[R]
  M <- matrix(0, g * k, k)
  scale <- rep(1, g * k)
  for (c in (k - 1):0) {
    M[, c + 1] <- B[R, c + 1] * scale
    scale <- scale / h
  }
  M
}

# fma(a, b, c) correctly rounded, for finite arguments away from overflow and
# underflow: a*b = uh + ul exactly (Dekker), c + uh = th + tl exactly (Knuth),
# then th + (tl + ul) with the inner sum rounded to odd, which makes the final
# round-to-nearest the correct rounding of the exact a*b + c (Boldo-Melquiond).
two_sum <- function(a, b) {
  s <- a + b
  bb <- s - a
  list(hi = s, lo = (a - (s - bb)) + (b - bb))
}

veltkamp_split <- function(a) {
  t <- 134217729 * a  # 2^27 + 1
  hi <- t - (t - a)
  list(hi = hi, lo = a - hi)
}

two_product <- function(a, b) {
  p <- a * b
  x <- veltkamp_split(a)
  y <- veltkamp_split(b)
  list(hi = p, lo = (((x$hi * y$hi - p) + x$hi * y$lo) + x$lo * y$hi) + x$lo * y$lo)
}

binade <- function(x) {
  a <- abs(x)
  E <- floor(log2(a))
  E <- E - (2^E > a)
  E + (2^(E + 1) <= a)
}

add_round_to_odd <- function(x, y) {
  t <- two_sum(x, y)
  s <- t$hi
  inexact <- t$lo != 0
  E <- binade(s)
  ulp <- 2^(E - 52)
  even <- inexact & (abs(s) / ulp) %% 2 == 0
  # The other neighbour of the exact sum: one ulp away from zero, or towards
  # zero by one ulp (half an ulp below a power of two).
  away <- sign(t$lo) == sign(s)
  step <- ifelse(away, ulp, -ifelse(abs(s) == 2^E, ulp / 2, ulp))
  s[even] <- s[even] + sign(s[even]) * step[even]
  s
}

ref_fma <- function(a, b, c) {
  u <- two_product(a, b)
  t <- two_sum(c, u$hi)
  t$hi + add_round_to_odd(t$lo, u$lo)
}

# The combination, operation for operation: Y[r, i] accumulates
# P[r*c + m, i] * w[(r + m) mod a] for m = 0, ..., c - 1 from +0.
ref_combine <- function(P, w) {
  a <- length(w)
  cc <- ncol(P)
  Y <- matrix(0, a, cc)
  for (i in seq_len(cc)) {
    for (r in seq_len(a) - 1) {
      acc <- 0
      for (m in seq_len(cc) - 1) acc <- ref_fma(P[r * cc + m + 1, i], w[(r + m) %% a + 1], acc)
      Y[r + 1, i] <- acc
    }
  }
  Y
}

# Knot j (any integer) of the periodic knot sequence that repeats the widths
# of `knots` with the period knots[g + 1] - knots[1].
periodic_knot <- function(knots, j) {
  g <- length(knots) - 1
  knots[j %% g + 1] + (j %/% g) * (knots[g + 1] - knots[1])
}

# Value at x of the normalised B-spline of order k on the periodic knots
# first, ..., first + k, by the Cox-de Boor recursion.
bspline_value <- function(knots, k, first, x) {
  tau <- periodic_knot(knots, first + 0:k)
  N <- as.numeric(tau[1:k] <= x & x < tau[2:(k + 1)])
  for (p in seq_len(k - 1) + 1) {
    N <- vapply(seq_len(k - p + 1), function(i) {
      (x - tau[i]) / (tau[i + p - 1] - tau[i]) * N[i] +
        (tau[i + p] - x) / (tau[i + p] - tau[i + 1]) * N[i + 1]
    }, numeric(1))
  }
  N
}

# Value at x of row `row` (1-based) of a coefficient matrix whose pieces are
# polynomials in (x - left), highest power first.
piece_value <- function(M, row, left, x) {
  k <- ncol(M)
  sum(M[row, ] * (x - left)^((k - 1):0))
}
