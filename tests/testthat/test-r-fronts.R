# The R fronts of the native routines: shapes, conversions, and the checks
# that keep bad input away from the library.

test_that("extrema() gives 1-based positions of the native lists", {
  x <- c(1, 3, 2, 5, 1, 4, 2, 3, 1)
  native <- .Call("extremaPoints", x, PACKAGE = "morvik")
  e <- extrema(as.integer(x))
  expect_identical(e$maxima, data.frame(position = native[[1]] + 1, value = native[[2]]))
  expect_identical(e$minima, data.frame(position = native[[3]] + 1, value = native[[4]]))
  expect_identical(extrema(c(0, 1, 1, 0))$maxima$position, c(1, 2.5, 4))
  expect_identical(nrow(extrema(numeric())$maxima), 0L)
  expect_error(extrema("a"), "'x' must be numeric")
})

test_that("notAKnotSpline() evaluates the spline and counts extrapolations", {
  s <- notAKnotSpline(0:3, c(0, 1, 8, 27), c(-1, 0.5, 2.5, 4))
  expect_equal(as.vector(s), c(-1, 0.125, 15.625, 64), tolerance = 1e-14)
  expect_identical(attr(s, "extrapolated"), 2L)
  expect_identical(notAKnotSpline(0:1, 0:1, numeric()), structure(numeric(), extrapolated = 0L))
  expect_error(notAKnotSpline(0:3, 1:3, 1), "same length")
  expect_error(notAKnotSpline(c(0, NA, 2), 1:3, 1), "'x' must hold finite values only")
  expect_error(notAKnotSpline(0:2, 1:3, Inf), "'xout' must hold finite values only")
  expect_error(notAKnotSpline(1, 1, 1), "SLATEC/DPCHSP: NUMBER OF DATA POINTS LESS THAN TWO")
  expect_error(notAKnotSpline(c(0, 1, 1), 1:3, 1), "SLATEC/DPCHSP: X-ARRAY NOT STRICTLY INCREASING")
})

test_that("the basis fronts return the routines' results and refuse bad knots and orders", {
  pieces <- periodicBasisPieces(c(5L, 7L, 10L), 2)
  expect_identical(pieces, .Call("_morvik_tvfPolynomials", c(5, 7, 10), 2L, PACKAGE = "morvik"))
  expect_identical(combineBasisPieces(pieces, 2:3),
                   .Call("_morvik_tvfCombine", pieces, c(2, 3), PACKAGE = "morvik"))
  for (bad in list(1, c(0, 1, 1), c(2, 1), c(0, NA), c(0, Inf), "a"))
    expect_error(periodicBasisPieces(bad, 4), "'knots'")
  for (bad in list(0, -1, 2.5, NA, 1:2, "4"))
    expect_error(periodicBasisPieces(0:4, bad), "'order' must be a single whole number")
  expect_error(combineBasisPieces(pieces, 1:3), "ncol\\(pieces\\) rows per weight")
  expect_error(combineBasisPieces(1:4, 1), "'pieces' must be a matrix")
})

test_that("normalSystem() forms the transpose itself and solveNormalSystem() solves it", {
  basis <- Matrix::sparseMatrix(i = c(1, 2, 2, 3), j = c(1, 1, 2, 2), x = c(1, 2, 3, 4),
                                dims = c(3, 2))
  sys <- normalSystem(basis, c(1L, 1L, 1L))
  expect_identical(sys, list(p = c(0L, 2L, 4L), j = c(0L, 1L, 0L, 1L), x = c(5, 6, 6, 25),
                             rhs = c(3, 7)))
  # A dense matrix is converted to a sparse one; both give the same system.
  expect_identical(normalSystem(as.matrix(basis), c(1, 1, 1)), sys)
  set.seed(1)
  b <- Matrix::rsparsematrix(60, 12, density = 0.3) + Matrix::Diagonal(60, 1)[, 1:12]
  y <- rnorm(60)
  expect_equal(solveNormalSystem(normalSystem(b, y)), qr.solve(as.matrix(b), y), tolerance = 1e-10)
  expect_error(normalSystem(basis, 1:2), "signal and basis dimensions differ")
  expect_error(normalSystem(list(1), 1), "'basis' must be a matrix")
  expect_error(solveNormalSystem(1:3), "'system' must be a list")
  # A singular system ends in SuperLU's status, also with an empty row.
  empty <- list(p = c(0L, 1L, 1L, 2L), j = c(0L, 2L), x = c(1, 1), rhs = c(1, 1, 1))
  expect_error(capture.output(solveNormalSystem(empty)), "SuperLU dgssv returned info=[1-3]",
               class = "C++Error")
})

test_that("minNormLeastSquares() converts its input and gives the least-norm solution", {
  A <- cbind(1L, 1:5)
  y <- c(2.1, 3.9, 6.2, 7.8, 10.1)
  expect_equal(minNormLeastSquares(A, y), unname(coef(lm(y ~ I(1:5)))), tolerance = 1e-12)
  expect_equal(minNormLeastSquares(cbind(1:3, 1:3), c(2L, 4L, 6L)), c(1, 1), tolerance = 1e-12)
  expect_equal(minNormLeastSquares(data.frame(a = 1, b = 1), 2), c(1, 1), tolerance = 1e-12)
  expect_error(minNormLeastSquares(cbind(1, NaN), 1), "'A' must hold finite values only")
  expect_error(minNormLeastSquares(diag(2), c(1, NA)), "'b' must hold finite values only")
  expect_error(minNormLeastSquares(diag(2), 1:3),
               "DGELSD requires nonempty dimensions and one observation per row")
})
