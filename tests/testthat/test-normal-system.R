test_that("the worked example gives the Gram matrix and right-hand side", {
  basis <- Matrix::sparseMatrix(i = c(1, 2, 2, 3), j = c(1, 1, 2, 2), x = c(1, 2, 3, 4),
                                dims = c(3, 2))
  expected <- list(p = c(0L, 2L, 4L), j = c(0L, 1L, 0L, 1L), x = c(5, 6, 6, 25), rhs = c(3, 7))
  expect_same_system(normal_system(Matrix::t(basis), basis, c(1, 1, 1)), expected)
  # Any S4 object with the three slots is read the same way.
  expect_same_system(normal_system(as_csc(list(p = c(0L, 1L, 3L, 4L), i = c(0L, 0L, 1L, 1L),
                                               x = c(1, 2, 3, 4))),
                                   csc(c(0L, 2L, 4L), c(0L, 1L, 1L, 2L), c(1, 2, 3, 4)),
                                   c(1, 1, 1)),
                     expected)
})

test_that("generated matrices match the column-by-column algorithm bit for bit", {
  set.seed(20261220)
  # Few significant bits keep every product exact; the wide exponent range
  # makes the sums round, so the order of accumulation shows. The small
  # integers cancel often.
  scaled <- as.vector(outer(c(-63:-1, 1:63), 2^(-30:30)))
  for (case in 1:30) {
    n <- sample(1:40, 1); m <- sample(1:25, 1)
    values <- if (case %% 2) scaled else c(-2, -1, 0, 1, 2)
    b <- random_csc(n, m, runif(1, 0.05, 0.5), values)
    bt <- random_csc(m, n, runif(1, 0.05, 0.5), values)
    signal <- sample(c(values, 0, -0), n, TRUE)
    if (case %% 5 == 0) {
      b$x[sample.int(length(b$x), min(2, length(b$x)))] <- c(NaN, Inf)[seq_len(min(2, length(b$x)))]
      signal[sample.int(n, 1)] <- NaN
    }
    expect_same_system(normal_system(as_csc(bt), as_csc(b), signal),
                       reference_normal_system(bt, b, signal))
  }
})

test_that("sums are fused multiply-adds taken in storage order", {
  a <- 1 + 2^-30
  # a * a rounds; only a fused step recovers the 2^-60 left after cancelling.
  got <- normal_system(csc(c(0L, 1L, 2L), c(0L, 0L), c(a, -a)), csc(c(0L, 2L), c(0L, 1L), c(a, a)),
                       c(a, -a))
  expect_same_system(got, list(p = c(0L, 1L), j = 0L, x = -2^-60, rhs = -2^-60))
  # 2^53 + 1 rounds back to 2^53: stored in the order 0, 1, 2 the column
  # cancels to nothing, in the order 2, 1, 0 it leaves 1.
  bt <- csc(0:3, c(0L, 0L, 0L), c(2^53, 1, -2^53))
  expect_same_system(normal_system(bt, csc(c(0L, 3L), 0:2, c(1, 1, 1)), c(0, 0, 0)),
                     list(p = c(0L, 0L), j = integer(), x = numeric(), rhs = 0))
  expect_same_system(normal_system(bt, csc(c(0L, 3L), 2:0, c(1, 1, 1)), c(0, 0, 0)),
                     list(p = c(0L, 1L), j = 0L, x = 1, rhs = 0))
})

test_that("edge cases: no columns, empty columns, zero samples, symmetric Gram", {
  # No basis functions at all.
  expect_same_system(normal_system(csc(c(0L, 0L, 0L), integer(), numeric()),
                                   csc(0L, integer(), numeric()), c(1, 2)),
                     list(p = 0L, j = integer(), x = numeric(), rhs = numeric()))
  # A zero sample adds nothing to rhs although the basis is infinite there,
  # while the Gram entry carries the infinite product.
  # Two samples, three functions, the middle one empty.
  got <- normal_system(csc(c(0L, 1L, 2L), c(0L, 2L), c(Inf, 1)),
                       csc(c(0L, 1L, 1L, 2L), c(0L, 1L), c(Inf, 1)), c(0, 5))
  expect_same_system(got, list(p = c(0L, 1L, 1L, 2L), j = c(0L, 2L), x = c(Inf, 1),
                               rhs = c(0, 0, 5)))
  # A basis and its transpose from the Matrix package give a symmetric G.
  set.seed(7)
  basis <- Matrix::rsparsematrix(60, 15, 0.2)
  got <- normal_system(Matrix::t(basis), basis, rnorm(60))
  G <- Matrix::sparseMatrix(i = got$j + 1L, p = got$p, x = got$x, dims = c(15, 15))
  expect_true(identical(as.matrix(G), t(as.matrix(G)), num.eq = FALSE))
  expect_equal(as.matrix(G), as.matrix(Matrix::crossprod(basis)), tolerance = 1e-13)
  expect_false(any(got$x == 0))
})

test_that("the signal must have one sample per column of basisT", {
  expect_error(normal_system(csc(c(0L, 0L, 0L, 0L), integer(), numeric()),
                             csc(c(0L, 0L), integer(), numeric()), c(1, 2)),
               "^signal and basis dimensions differ$")
  # Also when basisT's p slot is empty.
  expect_error(normal_system(csc(integer(), integer(), numeric()),
                             csc(c(0L, 0L), integer(), numeric()), numeric()),
               "^signal and basis dimensions differ$")
})

test_that("malformed sparse structures are refused before they are read", {
  ok <- csc(c(0L, 1L, 2L), c(0L, 1L), c(1, 1))  # 2 x 2 identity
  cases <- list(
    list(ok, csc(integer(), integer(), numeric()), "basis: slot p is empty"),
    list(ok, csc(c(0L, 1L, 2L), c(0L, 1L), 1), "basis: slots i and x differ in length"),
    list(ok, csc(c(1L, 1L, 2L), c(0L, 1L), c(1, 1)),
         "basis: slot p must start at 0, never decrease and end at length(i)"),
    list(ok, csc(c(0L, 2L, 1L), c(0L, 1L), c(1, 1)),
         "basis: slot p must start at 0, never decrease and end at length(i)"),
    list(ok, csc(c(0L, 1L, 3L), c(0L, 1L), c(1, 1)),
         "basis: slot p must start at 0, never decrease and end at length(i)"),
    list(ok, csc(c(0L, NA, 2L), c(0L, 1L), c(1, 1)),
         "basis: slot p must start at 0, never decrease and end at length(i)"),
    list(ok, csc(c(0L, 1L, 2L), c(0L, 2L), c(1, 1)), "basis: row index outside the matrix"),
    list(ok, csc(c(0L, 1L, 2L), c(-1L, 1L), c(1, 1)), "basis: row index outside the matrix"),
    list(csc(c(0L, 1L, 2L), c(0L, 2L), c(1, 1)), ok, "basisT: row index outside the matrix"),
    list(csc(c(0L, 1L, 2L), c(NA, 1L), c(1, 1)), ok, "basisT: row index outside the matrix"),
    list(csc(c(0L, 3L, 2L), c(0L, 1L), c(1, 1)), ok,
         "basisT: slot p must start at 0, never decrease and end at length(i)"),
    list(csc(c(0L, 1L, 2L), c(0L, 1L, 1L), c(1, 1)), ok,
         "basisT: slots i and x differ in length"))
  for (case in cases)
    expect_error(normal_system(case[[1]], case[[2]], c(1, 1)), case[[3]], fixed = TRUE,
                 class = "Rcpp::exception")
})

test_that("arguments and slots are converted as the entry wrapper's rules say", {
  basis <- csc(c(0L, 2L, 4L), c(0L, 1L, 1L, 2L), c(1, 2, 3, 4))
  basisT <- csc(c(0L, 1L, 3L, 4L), c(0L, 0L, 1L, 1L), c(1, 2, 3, 4))
  expected <- normal_system(basisT, basis, c(1, 1, 1))
  # Slots and signal of other atomic types are coerced.
  expect_same_system(normal_system(csc(c(0, 1, 3, 4), c(0, 0, 1, 1), 1:4),
                                   csc(c(0, 2, 4), c(0, 1, 1, 2), 1:4), c(TRUE, TRUE, TRUE)),
                     expected)
  expect_error(normal_system(basisT, csc(c(0L, 2L, 4L), c("0", "1", "1", "2"), 1:4), c(1, 1, 1)),
               "Not compatible with requested type: [type=character; target=integer].",
               fixed = TRUE, class = "Rcpp::not_compatible")
  # Converted from the last argument to the first.
  expect_error(normal_system(1, basis, "a"),
               "Not compatible with requested type: [type=character; target=double].",
               fixed = TRUE, class = "C++Error")
  expect_error(normal_system(1, basis, c(1, 1, 1)), "Not an S4 object.", fixed = TRUE,
               class = "Rcpp::not_s4")
  # Slots are read p, i, x of basisT, then of basis: the first missing one is named.
  no_x <- methods::setClass("cscNoX", representation(p = "integer", i = "integer"))
  expect_error(normal_system(no_x(p = 0L, i = integer()), no_x(p = 0L, i = integer()), numeric()),
               "No such slot: x.", fixed = TRUE, class = "Rcpp::no_such_slot")
  expect_error(normal_system(basisT, Matrix::Diagonal(3), c(1, 1, 1)), "No such slot: p.",
               fixed = TRUE, class = "Rcpp::no_such_slot")
})
