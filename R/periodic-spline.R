#' Periodic splines
#'
#' `periodicSpline()` makes the periodic spline `sum(coefficients[q] * N[q])`
#' from its knots and its B-spline coefficients; [periodicSplineFit()] finds
#' the coefficients by least squares. The period runs from the first to the
#' last knot; basis function `N[q]` is the periodic B-spline of order `order`
#' whose support ends at knot interval `q` (see [periodicBasisPieces()]).
#'
#' @param knots One period of the knots: at least two strictly increasing
#'   finite values.
#' @param coefficients One finite B-spline coefficient per knot interval.
#' @param order The order of the spline (4, the default, for a cubic spline).
#' @return An object of class `"periodicSpline"`: a list with `knots`,
#'   `order`, `period`, `coefficients`, `pieces`, the polynomial pieces from
#'   [combineBasisPieces()] (one row per knot interval), and `scaling`. The
#'   spline is formed, and evaluated by [predict.periodicSpline()], on the
#'   knots divided by `2^scaling$unit`, which brings their largest magnitude
#'   into `[1, 2)`; `scaling$pieces` are the pieces there. So results do not
#'   depend on the scale of the abscissae, and `pieces`, the same polynomials
#'   in the units of the knots, may hold infinite or zero values at extreme
#'   scales where the scaled ones are fine.
#' @seealso [predict.periodicSpline()] evaluates it, [plot.periodicSpline()]
#'   draws it.
#' @examples
#' s <- periodicSpline(0:6, c(0, 1, 3, 1, 0, -1))
#' s
#' predict(s, c(0.5, 6.5)) # the same value, one period apart
#' plot(s)
#' @export
periodicSpline <- function(knots, coefficients, order = 4L) {
  check_knots(knots)
  check_finite(coefficients, "coefficients")
  check_vector(coefficients, "coefficients")
  if (length(coefficients) != length(knots) - 1L)
    stop_arg("'coefficients' must have one value per knot interval (%d)", length(knots) - 1L)
  knots <- as.double(knots)
  unit <- binary_exponent(knots)
  scaled <- combineBasisPieces(periodicBasisPieces(times_power_of_two(knots, -unit), order),
                               coefficients)
  new_periodic_spline(knots, as.integer(order), as.double(coefficients), scaled, unit)
}

# 'scaled' are the pieces on the knots divided by 2^unit.
new_periodic_spline <- function(knots, order, coefficients, scaled, unit, ...) {
  pieces <- scaled
  powers <- rev(seq_len(ncol(scaled))) - 1L
  for (c in seq_along(powers)) pieces[, c] <- times_power_of_two(scaled[, c], -unit * powers[c])
  structure(list(knots = knots, order = order, period = knots[length(knots)] - knots[1L],
                 coefficients = coefficients, pieces = pieces,
                 scaling = list(unit = unit, pieces = scaled), ...),
            class = "periodicSpline")
}

# Wraps x into the period [knots[1], knots[L]) and finds the knot interval of
# each point: 'interval' is 1-based, 'offset' the distance from its left knot.
locate_in_period <- function(x, knots) {
  period <- knots[length(knots)] - knots[1L]
  wrapped <- knots[1L] + (x - knots[1L]) %% period
  interval <- findInterval(wrapped, knots, all.inside = TRUE)
  list(interval = interval, offset = wrapped - knots[interval])
}

# Horner's rule on the rows 'rows' of a coefficient matrix (highest power
# first) at the offsets d.
horner <- function(coef, rows, d) {
  v <- coef[rows, 1L]
  for (c in seq_len(ncol(coef))[-1L]) v <- v * d + coef[rows, c]
  v
}

#' Sampled periodic B-spline basis
#'
#' Evaluates every periodic B-spline basis function at the points `x` and
#' returns the values as a sparse matrix: the design matrix of a
#' least-squares fit by the basis. Points outside the period are wrapped into
#' it.
#'
#' @param x Finite sample positions.
#' @inheritParams periodicSpline
#' @return A [Matrix::dgCMatrix-class] with one row per point and one column
#'   per knot interval; column `q` holds basis function `N[q]` (see
#'   [periodicBasisPieces()]). Each row holds at most `order` non-zero values,
#'   which sum to 1.
#' @examples
#' periodicBasisMatrix(c(0, 0.5, 3.25), knots = 0:4)
#' @export
periodicBasisMatrix <- function(x, knots, order = 4L) {
  check_knots(knots)
  unit <- binary_exponent(knots)
  knots <- times_power_of_two(as.double(knots), -unit)
  pieces <- periodicBasisPieces(knots, order)
  check_finite(x, "x")
  check_vector(x, "x")
  basis_matrix(times_power_of_two(as.double(x), -unit), knots, pieces)
}

# 'at' is where x falls in the period, when the caller has it already.
basis_matrix <- function(x, knots, pieces, at = locate_in_period(x, knots)) {
  n <- length(x)
  k <- ncol(pieces)
  g <- length(knots) - 1L
  cols <- integer(n * k)
  vals <- double(n * k)
  for (j in seq_len(k)) {
    slot <- (j - 1L) * n + seq_len(n)
    cols[slot] <- (at$interval + j - 2L) %% g + 1L
    vals[slot] <- horner(pieces, (at$interval - 1L) * k + j, at$offset)
  }
  # Entries that fall on the same basis function (when there are fewer knot
  # intervals than the order) are summed by sparseMatrix().
  Matrix::sparseMatrix(i = rep.int(seq_len(n), k), j = cols, x = vals, dims = c(n, g))
}

#' Least-squares periodic spline fit
#'
#' Fits the periodic spline on the given knots that minimises the sum of
#' squared differences to the values `y` at the positions `x`. The basis is
#' sampled at `x` into a sparse matrix ([periodicBasisMatrix()]), the normal
#' equations are assembled ([normalSystem()]) and solved by sparse LU
#' ([solveNormalSystem()]). Small problems, and problems whose normal
#' equations turn out singular or ill-conditioned (too few points, or points
#' that do not tell the basis functions apart), are solved instead by the
#' dense minimum-norm least-squares solve on the sampled basis
#' ([minNormLeastSquares()]): a rank-deficient problem has many best fits,
#' and this is the one of least norm.
#'
#' @param x Finite sample positions; they are wrapped into the period.
#' @param y Finite values at `x`.
#' @inheritParams periodicSpline
#' @param method `"auto"` (the default) chooses the dense solve when there are
#'   at most 20 basis functions, and the sparse solve otherwise, unless its
#'   factorisation finds the normal equations singular or their estimated
#'   reciprocal condition number is below `sqrt(.Machine$double.eps)` (the
#'   normal equations would then lose more than half the digits, and the
#'   problem is rank deficient or nearly so); the dense solve is used then.
#'   `"sparse"` and `"dense"` force one of the solves; `"sparse"` fails on a
#'   singular problem.
#' @return An object of class `c("periodicSplineFit", "periodicSpline")`: the
#'   fields of [periodicSpline()] and `x`, `y`, `fitted.values`, `residuals`,
#'   `method` (the solve used) and `call`. [stats::coef()], [stats::fitted()],
#'   [stats::residuals()], [predict.periodicSpline()] and
#'   [plot.periodicSpline()] work on it.
#' @examples
#' # The mean annual cycle of Nottingham's monthly temperatures
#' month <- as.numeric(cycle(nottem)) - 0.5
#' fit <- periodicSplineFit(month, as.numeric(nottem), knots = seq(0, 12, by = 2))
#' fit
#' predict(fit, c(0.5, 6.5))
#' plot(fit)
#' @export
periodicSplineFit <- function(x, y, knots, order = 4L, method = c("auto", "sparse", "dense")) {
  method <- check_choice(method, "method", c("auto", "sparse", "dense"))
  check_knots(knots)
  check_finite(x, "x")
  check_vector(x, "x")
  check_finite(y, "y")
  check_vector(y, "y")
  if (length(x) != length(y)) stop_arg("'x' and 'y' must have the same length")
  if (length(x) == 0L) stop_arg("'x' must hold at least one point")
  # The fit is made on the abscissae divided by a power of two, which keeps
  # the basis's products within range whatever the scale of the knots.
  unit <- binary_exponent(knots)
  scaled_knots <- times_power_of_two(as.double(knots), -unit)
  scaled_x <- times_power_of_two(as.double(x), -unit)
  pieces <- periodicBasisPieces(scaled_knots, order)
  x <- as.double(x)
  y <- as.double(y)
  knots <- as.double(knots)
  at <- locate_in_period(scaled_x, scaled_knots)
  basis <- basis_matrix(scaled_x, scaled_knots, pieces, at)
  g <- ncol(basis)
  if (method == "auto") {
    coef <- if (g > 20L) well_conditioned_sparse_solve(basis, y)
    method <- if (is.null(coef)) "dense" else "sparse"
  } else if (method == "sparse") {
    coef <- sparse_solve(basis, y)
  }
  if (method == "dense") coef <- minNormLeastSquares(as.matrix(basis), y)
  pieces <- combineBasisPieces(pieces, coef)
  fitted <- horner(pieces, at$interval, at$offset)
  structure(new_periodic_spline(knots, as.integer(order), coef, pieces, unit, x = x, y = y,
                                fitted.values = fitted, residuals = y - fitted,
                                method = method, call = match.call()),
            class = c("periodicSplineFit", "periodicSpline"))
}

# The sparse solve's coefficients when the normal equations are well
# conditioned; NULL when they are singular or their estimated reciprocal
# condition number is below sqrt(eps), where the caller takes the dense solve.
well_conditioned_sparse_solve <- function(basis, y) {
  solved <- sparse_solution(normalSystem(basis, y))
  if (solved$info != 0L || !(solved$rcond >= sqrt(.Machine$double.eps)) ||
      !all(is.finite(solved$solution))) return(NULL)
  solved$solution
}

# The sparse solve of method = "sparse": a singular system is an error that
# says so, and points to the dense solve.
sparse_solve <- function(basis, y) {
  solved <- sparse_solution(normalSystem(basis, y))
  if (solved$info > ncol(basis))
    stop_morvik("morvik_memory_error", "SuperLU ran out of memory (SuperLU dgssv returned info=%d)",
                solved$info)
  if (solved$info != 0L)
    stop_morvik("morvik_singular_error",
                paste0("the normal equations are singular (SuperLU found a zero pivot in column %d): ",
                       "the fit is rank deficient; use method = \"dense\" for its minimum-norm ",
                       "solution"), solved$info)
  solved$solution
}

#' Evaluate a periodic spline
#'
#' @param object A `"periodicSpline"` or `"periodicSplineFit"` object.
#' @param newdata Positions to evaluate at; they are wrapped into the period.
#'   For a fit, the default is the fitted positions.
#' @param ... Not used.
#' @return The spline's values at `newdata`.
#' @examples
#' s <- periodicSpline(c(0, 1, 2, 4), c(1, 2, 0))
#' predict(s, seq(0, 8, by = 1))
#' @export
predict.periodicSpline <- function(object, newdata, ...) {
  if (missing(newdata)) {
    if (is.null(object$fitted.values)) stop_arg("'newdata' is missing")
    return(object$fitted.values)
  }
  check_numeric(newdata, "newdata")
  check_vector(newdata, "newdata")
  unit <- object$scaling$unit
  at <- locate_in_period(times_power_of_two(as.double(newdata), -unit),
                         times_power_of_two(object$knots, -unit))
  horner(object$scaling$pieces, at$interval, at$offset)
}

#' @rdname periodicSpline
#' @param x A `"periodicSpline"` object.
#' @param ... Not used.
#' @export
print.periodicSpline <- function(x, ...) {
  cat(sprintf("Periodic spline of order %d on %d knots: period %g, %d basis functions\n",
              x$order, length(x$knots), x$period, length(x$coefficients)))
  if (inherits(x, "periodicSplineFit")) {
    cat(sprintf("Least-squares fit to %d points (%s solve), residual RMS %.4g\n",
                length(x$y), x$method, sqrt(mean(x$residuals^2))))
  }
  cat("Coefficients:\n")
  print(x$coefficients)
  invisible(x)
}

#' Plot a periodic spline
#'
#' Draws the spline over `periods` periods; for a fit, the data points
#' (wrapped into the first period when `periods` is 1) are drawn too.
#'
#' @param x A `"periodicSpline"` or `"periodicSplineFit"` object.
#' @param periods Number of periods to draw.
#' @param n Number of points per period.
#' @param col Colour of the spline.
#' @param xlab,ylab,main Axis labels and title.
#' @param ... Further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' plot(periodicSpline(0:5, c(1, 0, 2, 0, 1)), periods = 2)
#' @export
plot.periodicSpline <- function(x, periods = 1, n = 400L, col = "firebrick", xlab = "x",
                                ylab = "spline", main = NULL, ...) {
  grid <- x$knots[1L] + seq(0, periods * x$period, length.out = max(2L, n * periods))
  values <- predict.periodicSpline(x, grid)
  fit <- inherits(x, "periodicSplineFit")
  if (fit) {
    px <- if (periods == 1) x$knots[1L] + (x$x - x$knots[1L]) %% x$period else x$x
    if (is.null(main)) main <- "Least-squares periodic spline fit"
    graphics::plot(px, x$y, pch = 16L, cex = 0.6, col = "grey55", xlab = xlab, ylab = ylab,
                   main = main, xlim = range(px, grid), ylim = range(x$y, values), ...)
    graphics::lines(grid, values, col = col, lwd = 2)
  } else {
    graphics::plot(grid, values, type = "l", col = col, lwd = 2, xlab = xlab, ylab = ylab,
                   main = if (is.null(main)) "Periodic spline" else main, ...)
  }
  period_starts <- x$period * (seq_len(ceiling(periods)) - 1)
  graphics::abline(v = outer(x$knots, period_starts, "+"), col = "grey85", lty = 3L)
  invisible(x)
}
