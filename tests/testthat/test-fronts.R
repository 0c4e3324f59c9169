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
})

test_that("notAKnotSpline() does not depend on the scale of its abscissae and values", {
  x <- c(0, 1, 2.5, 3, 4.75)
  y <- c(1, -1, 2, 0, 0.5)
  xout <- c(-0.5, 0.3, 1.7, 2.9, 4.75, 6)
  s <- notAKnotSpline(x, y, xout)
  for (j in c(-1000, -500, 0, 3, 700, 1000)) {
    for (k in c(-1000, 0, 1000)) {
      expect_bits(as.vector(notAKnotSpline(2^j * x, 2^k * y, 2^j * xout)), 2^k * as.vector(s))
    }
  }
  for (scale in c(1e150, 1e-150, 1e300)) {
    expect_equal(notAKnotSpline(scale * x, y, scale * xout), s, tolerance = 1e-13)
  }
  expect_error(notAKnotSpline(c(0, 1), c(0, 1e308), c(0, 1e10)), "exceed the range of doubles")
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
  # A singular system ends in SuperLU's status, also with an empty row.
  empty <- list(p = c(0L, 1L, 1L, 2L), j = c(0L, 2L), x = c(1, 1), rhs = c(1, 1, 1))
  expect_error(capture.output(solveNormalSystem(empty)), "SuperLU dgssv returned info=[1-3]",
               class = "morvik_singular_error")
})

test_that("minNormLeastSquares() converts its input and gives the least-norm solution", {
  A <- cbind(1L, 1:5)
  y <- c(2.1, 3.9, 6.2, 7.8, 10.1)
  expect_equal(minNormLeastSquares(A, y), unname(coef(lm(y ~ I(1:5)))), tolerance = 1e-12)
  expect_equal(minNormLeastSquares(cbind(1:3, 1:3), c(2L, 4L, 6L)), c(1, 1), tolerance = 1e-12)
  expect_equal(minNormLeastSquares(data.frame(a = 1, b = 1), 2), c(1, 1), tolerance = 1e-12)
})

test_that("normalSystem() takes a base matrix in a session that has not loaded Matrix", {
  run <- run_in_child(c("s <- normalSystem(cbind(c(1, 2, 0), c(0, 3, 4)), c(1, 1, 1))",
                        "cat(identical(s$x, c(5, 6, 6, 25)), 'Matrix' %in% loadedNamespaces(), '\\n')"))
  expect_identical(run$status, 0L)
  expect_match(paste(run$output, collapse = "\n"), "TRUE TRUE")
})

test_that("the fronts refuse what the routines cannot take, naming the user's argument", {
  basis <- Matrix::sparseMatrix(i = c(1, 2, 2, 3), j = c(1, 1, 2, 2), x = c(1, 2, 3, 4),
                                dims = c(3, 2))
  sys <- normalSystem(basis, c(1, 1, 1))
  two_columns <- cbind(1:4, 4:1)
  spline <- periodicSpline(0:4, c(1, 0, 2, 1))
  cases <- list(
    # Matrices of several columns are not flattened into one signal.
    list(quote(extrema(two_columns)), "'x' must be a vector, not a matrix of 2 columns"),
    list(quote(notAKnotSpline(two_columns, 1:8, 1)), "'x' must be a vector"),
    list(quote(notAKnotSpline(1:4, 1:4, two_columns)), "'xout' must be a vector"),
    list(quote(predict(spline, two_columns)), "'newdata' must be a vector"),
    list(quote(periodicBasisMatrix(two_columns, 0:4)), "'x' must be a vector"),
    list(quote(periodicBasisPieces(array(1:8, c(2, 2, 2)))), "'knots' must be a vector, not an array"),
    list(quote(combineBasisPieces(periodicBasisPieces(0:4), two_columns)), "'weights' must be a vector"),
    list(quote(minNormLeastSquares(diag(4), two_columns)), "'b' must be a vector"),
    list(quote(periodicSplineFit(1:4, two_columns[, 1], 0:4 / 2, method = NA)), "'method' must be one of"),
    # Abscissae, lengths and sizes.
    list(quote(notAKnotSpline(c(0, 2, 1), 1:3, 1)), "'x' must be strictly increasing"),
    list(quote(notAKnotSpline(c(0, 1, 1), 1:3, 1)), "'x' must be strictly increasing"),
    list(quote(notAKnotSpline(1, 1, 1)), "'x' must hold at least two points"),
    list(quote(notAKnotSpline(0:3, 1:3, 1)), "'x' and 'y' must have the same length"),
    list(quote(notAKnotSpline(c(0, NA, 2), 1:3, 1)), "'x' must hold finite values only"),
    list(quote(notAKnotSpline(0:2, 1:3, Inf)), "'xout' must hold finite values only"),
    list(quote(minNormLeastSquares(diag(2), 1:3)), "'b' must have one value per row of 'A'"),
    list(quote(minNormLeastSquares(cbind(1, NaN), 1)), "'A' must hold finite values only"),
    list(quote(minNormLeastSquares(diag(2), c(1, NA))), "'b' must hold finite values only"),
    list(quote(minNormLeastSquares(matrix(0, 0, 2), numeric())), "'A' must have at least one row"),
    list(quote(periodicSpline(0:4, 1:3)), "'coefficients' must have one value per knot interval \\(4\\)"),
    list(quote(periodicSpline(0:4, c(1, NA, 2, 3))), "'coefficients' must hold finite values only"),
    list(quote(periodicSpline(c(0, 2, 1), 1:2)), "'knots'"),
    # Sparse systems.
    list(quote(normalSystem(basis, 1:2)), "'signal' must have one value per row of 'basis'"),
    list(quote(normalSystem(basis, c(1, NA, 1))), "'signal' must hold finite values only"),
    list(quote(normalSystem(list(1), 1)), "'basis' must be a numeric matrix"),
    list(quote(normalSystem(matrix("a", 2, 2), 1:2)), "'basis' must be a numeric matrix"),
    list(quote(normalSystem(Matrix::Matrix(c(1, NA, 0, 1), 2, 2, sparse = TRUE), 1:2)),
         "'basis' must hold finite values only"),
    list(quote(solveNormalSystem(1:3)), "'system' must be a list with the elements p, j, x and rhs"),
    list(quote(solveNormalSystem(sys[c("p", "j", "x")])), "'system' must be a list with the elements"),
    list(quote(solveNormalSystem(replace(sys, "x", list(c(5, NA, 6, 25))))),
         "'system\\$x' must hold finite values only"),
    list(quote(solveNormalSystem(replace(sys, "rhs", list(c(3, NaN))))),
         "'system\\$rhs' must hold finite values only"),
    list(quote(solveNormalSystem(replace(sys, "rhs", list("a")))), "'system\\$rhs' must be a numeric vector"),
    list(quote(solveNormalSystem(replace(sys, "p", list(c(0L, 2L))))), "'system\\$p' must hold 3"),
    list(quote(solveNormalSystem(replace(sys, "p", list(c(0L, 3L, 2L))))), "'system\\$p' must hold 3"),
    list(quote(solveNormalSystem(replace(sys, "j", list(c(0L, 1L, 0L, 2L))))),
         "'system\\$j' must hold whole row indices from 0 to 1"),
    list(quote(solveNormalSystem(replace(sys, "j", list(c(0, 1, 0, 0.5))))), "'system\\$j' must hold"),
    list(quote(solveNormalSystem(replace(sys, "x", list(c(5, 6, 6))))),
         "'system\\$x' must be a numeric vector as long as 'system\\$j'"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], class = "morvik_error")
  # Whole numbers of any type are taken.
  expect_identical(solveNormalSystem(lapply(sys, as.double)), solveNormalSystem(sys))
})
