# Entry points, and sparse fixtures shared by the normal-system, sparse-solve
# and fitting tests.

# Any S4 object with slots p, i and x is read as a compressed-column matrix.
methods::setClass("cscTriplet", representation(p = "ANY", i = "ANY", x = "ANY"))
csc <- function(p, i, x) methods::new("cscTriplet", p = p, i = i, x = x)
as_csc <- function(m) csc(m$p, m$i, m$x)

normal_system <- function(basisT, basis, signal)
  .Call("_morvik_tvfNormalSystem", basisT, basis, signal, PACKAGE = "morvik")
superlu <- function(system) .Call("_morvik_tvfSuperLU", system, PACKAGE = "morvik")
dense_solve <- function(A, b) .Call("_morvik_tvfDenseSolve", A, b, PACKAGE = "morvik")

# Random compressed-column structure (0-based, as a plain list) with rows in
# random order within each column, some rows stored twice, some empty
# columns, and values drawn from `values`.
random_csc <- function(nrow, ncol, density, values) {
  counts <- stats::rbinom(ncol, nrow, density)
  counts[sample.int(ncol, max(1L, ncol %/% 5L))] <- 0L
  i <- unlist(lapply(counts, function(k) {
    rows <- sample.int(nrow, k) - 1L
    c(rows, rows[seq_len(k %/% 3L)])
  }))
  counts <- counts + counts %/% 3L
  list(p = c(0L, as.integer(cumsum(counts))), i = as.integer(i),
       x = sample(values, length(i), TRUE))
}

# The Gram product of two compressed-column structures, column by column in
# storage order. For values whose products are exact (few significant bits),
# a * b + s rounds once, as a fused multiply-add does.
reference_normal_system <- function(bt, b, signal) {
  m <- length(b$p) - 1L
  p <- integer(m + 1L); rhs <- numeric(m); j <- vector("list", m); x <- vector("list", m)
  entries <- function(mat, col)
    if (mat$p[col] < mat$p[col + 1L]) (mat$p[col] + 1L):mat$p[col + 1L] else integer()
  for (c in seq_len(m)) {
    v <- 0; acc <- numeric(m); seen <- logical(m)
    for (k in entries(b, c)) {
      w <- b$i[k] + 1L; bv <- b$x[k]
      if (is.na(signal[w]) || signal[w] != 0) v <- bv * signal[w] + v
      for (l in entries(bt, w)) {
        r <- bt$i[l] + 1L
        if (!seen[r]) { seen[r] <- TRUE; acc[r] <- 0 }
        acc[r] <- bt$x[l] * bv + acc[r]
      }
    }
    rhs[c] <- v
    rows <- which(seen); keep <- is.na(acc[rows]) | acc[rows] != 0
    j[[c]] <- rows[keep] - 1L; x[[c]] <- acc[rows][keep]
    p[c + 1L] <- p[c] + sum(keep)
  }
  list(p = p, j = as.integer(unlist(j)), x = as.numeric(unlist(x)), rhs = rhs)
}

expect_same_system <- function(actual, expected) {
  expect_identical(names(actual), c("p", "j", "x", "rhs"))
  expect_identical(actual$p, expected$p)
  expect_identical(actual$j, expected$j)
  expect_bits(actual$x, expected$x)
  expect_bits(actual$rhs, expected$rhs)
}
