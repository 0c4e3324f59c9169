# The periodic spline and its least-squares fit.

test_that("the sampled basis holds the basis pieces and sums to one", {
  knots <- c(0, 0.7, 1.5, 2, 3.2, 4)
  x <- c(0, 0.35, 1.5, 2.9, 3.99, 4, 5.3, -1.2)
  for (order in c(1, 2, 4, 6)) {
    B <- periodicBasisMatrix(x, knots, order)
    expect_s4_class(B, "dgCMatrix")
    expect_equal(Matrix::rowSums(B), rep(1, length(x)), tolerance = 1e-12)
    # Column q is the spline with the single coefficient 1 at q.
    for (q in seq_len(ncol(B))) {
      unit <- replace(numeric(ncol(B)), q, 1)
      expect_equal(as.vector(B[, q]), predict(periodicSpline(knots, unit, order), x),
                   tolerance = 1e-12)
    }
  }
  # Fewer knot intervals than the order: a function meets an interval twice.
  expect_equal(Matrix::rowSums(periodicBasisMatrix(c(0.2, 1.7), c(0, 1, 2), 4)), c(1, 1))
})

test_that("a periodic spline is periodic and continuous across its knots", {
  s <- periodicSpline(c(0, 1, 2.5, 3, 5), c(1, -2, 0.5, 3))
  x <- c(0.1, 1.3, 2.9, 4.7)
  expect_equal(predict(s, x + 5), predict(s, x), tolerance = 1e-12)
  expect_equal(predict(s, x - 10), predict(s, x), tolerance = 1e-12)
  eps <- 1e-9
  expect_equal(predict(s, s$knots - eps), predict(s, s$knots + eps), tolerance = 1e-7)
  expect_output(print(s), "Periodic spline of order 4 on 5 knots: period 5, 4 basis functions")
})

test_that("the fit reproduces a periodic spline it is given, by both solves", {
  set.seed(3)
  knots <- cumsum(c(0, runif(40, 0.5, 1.5)))
  truth <- periodicSpline(knots, rnorm(40))
  x <- runif(3000, -5, 60)
  y <- predict(truth, x)
  for (method in c("auto", "sparse", "dense")) {
    fit <- periodicSplineFit(x, y, knots, method = method)
    expect_identical(fit$method, if (method == "dense") "dense" else "sparse")
    expect_equal(coef(fit), truth$coefficients, tolerance = 1e-10)
    expect_equal(fitted(fit), y, tolerance = 1e-10)
    expect_lt(max(abs(residuals(fit))), 1e-10)
    expect_equal(predict(fit, knots), predict(truth, knots), tolerance = 1e-10)
  }
  small <- periodicSplineFit(x, predict(periodicSpline(0:6, 1:6), x), 0:6)
  expect_identical(small$method, "dense")
  expect_equal(coef(small), 1:6, tolerance = 1e-10)
})

test_that("rank-deficient fits take the minimum-norm dense solve", {
  # 30 basis functions (more than the 20 that go to the dense solve anyway).
  designs <- list(
    # 40 points in the first interval and one in every fourth (rank 11): the
    # sparse factorisation meets no zero pivot, and its coefficients are
    # rounding errors magnified by a normal matrix singular to rounding.
    one_interval_and_every_fourth = function() {
      set.seed(84)
      knots <- cumsum(c(0, runif(30, 0.5, 1.5)))
      w <- diff(knots)
      list(knots = knots, x = c(knots[1] + runif(40) * w[1], knots[seq(5, 29, by = 4)] +
                                  runif(7) * w[seq(5, 29, by = 4)]))
    },
    clustered = function() list(knots = 0:30, x = runif(200, 10, 12.5)),
    duplicated_x = function() list(knots = 0:30, x = rep(runif(25, 0, 30), 4)),
    empty_support = function() list(knots = 0:30, x = c(seq(0.05, 9.95, by = 0.1),
                                                        seq(20.05, 29.95, by = 0.1))),
    fewer_points_than_functions = function() list(knots = 0:30, x = seq(0.5, 29, length.out = 25)))
  set.seed(8)
  for (name in names(designs)) {
    d <- designs[[name]]()
    y <- sin(d$x) + rnorm(length(d$x), sd = 0.1)
    fit <- periodicSplineFit(d$x, y, d$knots)
    minimum_norm <- minNormLeastSquares(as.matrix(periodicBasisMatrix(d$x, d$knots)), y)
    expect_identical(fit$method, "dense", label = name)
    expect_equal(coef(fit), minimum_norm, tolerance = 1e-8, label = name)
  }
  # The first design is caught by the condition estimate, not by a zero pivot.
  d <- designs$one_interval_and_every_fourth()
  solved <- .Call("sparse_solve", normalSystem(periodicBasisMatrix(d$x, d$knots), rnorm(47)),
                  PACKAGE = "morvik")
  expect_lt(solved$rcond, 1e-20)
  # Forced, the sparse solve says that the problem is singular.
  d <- designs$empty_support()
  expect_error(periodicSplineFit(d$x, sin(d$x), d$knots, method = "sparse"),
               paste0("^the normal equations are singular \\(SuperLU found a zero pivot in ",
                      "column [0-9]+\\): the fit is rank deficient; use method = \"dense\""),
               class = "morvik_singular_error")
  fit <- periodicSplineFit(d$x, sin(d$x), d$knots)
  # Functions with no point in their support get no weight.
  expect_equal(coef(fit)[14:20], numeric(7), tolerance = 1e-10)
  expect_identical(periodicSplineFit(1:3, 1:3, 0:30)$method, "dense")
})

test_that("the fit refuses unusable input and its methods run", {
  expect_error(periodicSplineFit(1:3, 1:2, 0:4), "same length")
  expect_error(periodicSplineFit(c(1, NA), 1:2, 0:4), "'x' must hold finite values only")
  expect_error(periodicSplineFit(numeric(), numeric(), 0:4), "at least one point")
  expect_error(periodicSplineFit(1:3, 1:3, c(0, 2, 1)), "'knots'")
  month <- as.numeric(cycle(nottem)) - 0.5
  fit <- periodicSplineFit(month, as.numeric(nottem), knots = seq(0, 12, by = 2))
  expect_output(print(fit), "Least-squares fit to 240 points \\(dense solve\\)")
  expect_identical(predict(fit), fitted(fit))
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(fit), fit)
  expect_identical(plot(periodicSpline(0:4, 1:4), periods = 2), periodicSpline(0:4, 1:4))
})

test_that("the spline and its fit do not depend on the scale of the abscissae or of the values", {
  knots <- c(0, 0.7, 1.5, 2, 3.2, 4)
  set.seed(8)
  x <- runif(300, 0, 4)
  y <- sin(2 * pi * x / 4) + rnorm(300, sd = 0.01)
  fit <- periodicSplineFit(x, y, knots)
  at <- c(0.1, 1.9, 3.99, 5.5)
  for (k in c(-1000, -400, 400, 1000)) {
    scaled <- periodicSplineFit(2^k * x, y, 2^k * knots)
    expect_bits(coef(scaled), coef(fit))
    expect_bits(predict(scaled, 2^k * at), predict(fit, at))
  }
  for (scale in c(1e110, 1e-111, 1e300)) {
    scaled <- periodicSplineFit(scale * x, y, scale * knots)
    expect_equal(coef(scaled), coef(fit), tolerance = 1e-10)
    expect_equal(predict(scaled, scale * at), predict(fit, at), tolerance = 1e-10)
    expect_equal(as.matrix(periodicBasisMatrix(scale * at, scale * knots)),
                 as.matrix(periodicBasisMatrix(at, knots)), tolerance = 1e-12)
  }
  # the values are scaled by a power of two as the abscissae are
  s <- periodicSpline(knots, coef(fit))
  for (k in c(-1000, -300, 300, 1018)) {
    scaled <- periodicSplineFit(x, 2^k * y, knots)
    expect_bits(coef(scaled), 2^k * coef(fit))
    expect_bits(fitted(scaled), 2^k * fitted(fit))
    expect_bits(predict(scaled, at), 2^k * predict(fit, at))
    expect_bits(predict(periodicSpline(knots, 2^k * coef(fit)), at), 2^k * predict(s, at))
  }
  for (scale in c(1e307, 1e-300)) {
    scaled <- periodicSplineFit(x, scale * y, knots)
    expect_equal(fitted(scaled) / scale, fitted(fit), tolerance = 1e-12)
  }
})
