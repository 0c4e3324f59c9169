# Thin fronts of the library's building blocks, one per routine: each checks
# what the routine cannot check for itself, converts its arguments to the
# types the routine takes and gives its result an R shape.

# The value of a call of one of the library's routines. The checks here leave
# the routine only failures they cannot foresee (a size beyond its limits,
# memory); those are raised again as the package's own conditions, with the
# routine's message.
routine_value <- function(value) {
  tryCatch(value, error = function(e) {
    if (inherits(e, "morvik_error")) stop(e)
    stop_morvik(if (inherits(e, "std::bad_alloc")) "morvik_memory_error" else "morvik_native_error",
                "%s", conditionMessage(e))
  })
}

#' Local maxima and minima of a signal
#'
#' Finds the turning points of a sampled signal, as the sifting step of an
#' empirical mode decomposition needs them for its envelopes. A turning point
#' on a run of equal samples (a plateau) is placed at the middle of the run.
#' The first and the last sample are added to both lists as envelope anchors;
#' when a list has at least two interior turning points, an anchor's value is
#' raised (maxima) or lowered (minima) to where the straight line through the
#' two turning points nearest to that end passes, if that line passes beyond
#' the sample.
#'
#' Missing and not-a-number samples compare with nothing, so they act as level
#' steps on both sides and never become turning points.
#'
#' @param x A numeric vector (attributes are dropped).
#' @return A list of two data frames, `maxima` and `minima`, each with the
#'   columns `position` (1-based sample index, a half-integer at the middle of
#'   an even plateau) and `value`, in increasing order of position. The first
#'   and the last rows are the end anchors.
#' @examples
#' x <- c(1, 3, 2, 5, 1, 4, 2, 3, 1)
#' extrema(x)
#' # Plateaus are placed at their middle
#' extrema(c(0, 1, 1, 0))$maxima
#' @export
extrema <- function(x) {
  check_numeric(x, "x")
  check_vector(x, "x")
  found <- .Call(C_extremaPoints, as.double(x))
  list(maxima = data.frame(position = found[[1L]] + 1, value = found[[2L]]),
       minima = data.frame(position = found[[3L]] + 1, value = found[[4L]]))
}

#' Not-a-knot cubic spline through points
#'
#' Evaluates the cubic spline interpolant of the points `(x, y)` with
#' not-a-knot end conditions (the third derivative is continuous at the
#' second and the last but one point) at the abscissae `xout`. This is the
#' spline that [emd()] draws its envelopes with. Two points give the straight
#' line through them, three points the parabola. Points of `xout` outside the
#' range of `x` are evaluated on the first or last cubic piece, extended.
#'
#' The abscissae and the values are scaled by powers of two before the
#' spline is formed (exactly), so the result does not depend on their scale:
#' the spline of `(2^j * x, 2^k * y)` at `2^j * xout` is `2^k` times that of
#' `(x, y)` at `xout`, to the last bit.
#'
#' @param x Strictly increasing finite abscissae, at least two.
#' @param y Finite values at `x`, of the same length.
#' @param xout Finite abscissae to evaluate at, in any order (increasing
#'   order is fastest).
#' @return A numeric vector of the spline's values at `xout`, with an
#'   attribute `"extrapolated"`: the number of evaluations outside
#'   `[min(x), max(x)]`. With `xout` in increasing order this is the number of
#'   such points; when the search has to back up for points out of order it
#'   can be larger.
#' @examples
#' s <- notAKnotSpline(0:3, (0:3)^3, c(0.5, 1.5, 2.5, 4))
#' s                       # a cubic is reproduced
#' attr(s, "extrapolated") # one point lies right of the data
#' @export
notAKnotSpline <- function(x, y, xout) {
  check_finite(x, "x")
  check_vector(x, "x")
  check_finite(y, "y")
  check_vector(y, "y")
  check_finite(xout, "xout")
  check_vector(xout, "xout")
  if (length(x) != length(y)) stop_arg("'x' and 'y' must have the same length")
  if (length(x) < 2L) stop_arg("'x' must hold at least two points")
  if (any(diff(x) <= 0)) stop_arg("'x' must be strictly increasing")
  if (length(xout) == 0L) return(structure(numeric(0), extrapolated = 0L))
  ex <- -binary_exponent(x)
  ey <- binary_exponent(y)
  res <- spline_at(times_power_of_two(as.double(x), ex), times_power_of_two(as.double(y), -ey),
                   times_power_of_two(as.double(xout), ex))
  values <- times_power_of_two(res$fe, ey)
  if (!all(is.finite(values))) stop_arg("the spline's values at 'xout' exceed the range of doubles")
  structure(values, extrapolated = res$ierr)
}

# The not-a-knot spline through (x, y) at xout, all double vectors already
# checked; returns the .Fortran list, whose 'fe' holds the values and 'ierr'
# the extrapolation count.
spline_at <- function(x, y, xout) {
  .Fortran(C_slatecspline, length(x), x, y, length(xout), xout,
           fe = double(length(xout)), ierr = 0L)
}

#' Polynomial pieces of the periodic B-spline basis
#'
#' Builds the basis of periodic B-splines of order `order` (degree
#' `order - 1`) on one period of a knot sequence, as polynomial pieces. The
#' period runs from the first to the last knot, and the widths of its
#' intervals repeat outside it, so the basis functions near either end wrap
#' around to the other end. There is one basis function per knot interval;
#' on every interval the `order` functions that are non-zero there sum to 1.
#'
#' @param knots One period of the knots: at least two strictly increasing
#'   finite values.
#' @param order The order of the splines: 1 for piecewise constants, 2 for
#'   linear, 4 (the default) for cubic splines.
#' @return A numeric matrix of `order` columns and `order` rows per knot
#'   interval. Row `(t - 1) * order + j` (for interval `t` and
#'   `j = 1, ..., order`) holds the piece on interval `t` of the `j`-th of
#'   the functions that are non-zero there, in the order in which their
#'   supports start; its columns are the coefficients of the powers
#'   `order - 1` down to 0 of `x - knots[t]`. The function with row `j` on
#'   interval `t` is the basis function numbered `((t + j - 2) %% g) + 1`,
#'   `g` being the number of intervals; see [combineBasisPieces()].
#' @seealso [periodicBasisMatrix()] samples the basis at given points.
#' @examples
#' # The uniform cubic B-spline, from its last piece to its first
#' periodicBasisPieces(0:4, 4)[1:4, ]
#' # Hat functions: order 2
#' periodicBasisPieces(c(5, 7, 10), 2)
#' @export
periodicBasisPieces <- function(knots, order = 4L) {
  check_knots(knots)
  check_count(order, "order", 1)
  routine_value(.Call(C__morvik_tvfPolynomials, as.double(knots), as.integer(order)))
}

#' Polynomial pieces of a weighted sum of periodic basis functions
#'
#' Turns the basis pieces of [periodicBasisPieces()] and one weight per basis
#' function into the pieces of the periodic spline
#' `sum(weights[q] * N[q])`, where basis function `N[q]` is the one whose
#' support ends at knot interval `q`.
#'
#' @param pieces The matrix returned by [periodicBasisPieces()].
#' @param weights One weight (spline coefficient) per knot interval.
#' @return A numeric matrix with one row per knot interval and the columns of
#'   `pieces`: row `t` holds the coefficients, highest power first, of the
#'   spline on interval `t` as a polynomial in `x - knots[t]`.
#' @examples
#' pieces <- periodicBasisPieces(0:4, 4)
#' # A single basis function, N[1], piece by piece
#' combineBasisPieces(pieces, c(1, 0, 0, 0))
#' # The basis sums to one
#' combineBasisPieces(pieces, rep(1, 4))
#' @export
combineBasisPieces <- function(pieces, weights) {
  if (!is.matrix(pieces)) stop_arg("'pieces' must be a matrix")
  check_numeric(pieces, "pieces")
  check_numeric(weights, "weights")
  check_vector(weights, "weights")
  if (nrow(pieces) != length(weights) * ncol(pieces))
    stop_arg("'pieces' must have ncol(pieces) rows per weight")
  storage.mode(pieces) <- "double"
  routine_value(.Call(C__morvik_tvfCombine, pieces, as.double(weights)))
}

#' Normal equations of a least-squares fit by a sparse basis
#'
#' Assembles the normal equations `crossprod(basis) %*% c = crossprod(basis, signal)`
#' of the least-squares fit of `signal` by the columns of `basis`, without
#' forming any dense matrix.
#'
#' @param basis An `n` by `m` matrix of finite values, preferably a sparse
#'   [Matrix::dgCMatrix-class] (a base matrix or another matrix of the Matrix
#'   package is converted to one), whose column `c` holds basis function `c`
#'   sampled at the `n` signal positions.
#' @param signal The `n` samples, finite.
#' @return A list with the elements `p`, `j`, `x` and `rhs`: the Gram matrix
#'   `crossprod(basis)`, of order `m`, in compressed sparse column form
#'   (0-based column pointers `p`, 0-based row indices `j` ascending within
#'   each column, values `x`; both triangles are stored, exact zeros are
#'   not), and the right-hand side `rhs`. It is the input of
#'   [solveNormalSystem()].
#' @examples
#' basis <- Matrix::sparseMatrix(i = c(1, 2, 2, 3), j = c(1, 1, 2, 2),
#'                               x = c(1, 2, 3, 4), dims = c(3, 2))
#' sys <- normalSystem(basis, c(1, 1, 1))
#' str(sys)
#' # The Gram matrix as a sparse matrix
#' Matrix::sparseMatrix(i = sys$j, p = sys$p, x = sys$x, index1 = FALSE)
#' @export
normalSystem <- function(basis, signal) {
  basis <- as_dgc(basis)
  check_finite(basis@x, "basis")
  check_finite(signal, "signal")
  check_vector(signal, "signal")
  if (length(signal) != nrow(basis)) stop_arg("'signal' must have one value per row of 'basis'")
  routine_value(.Call(C__morvik_tvfNormalSystem, Matrix::t(basis), basis, as.double(signal)))
}

# A dgCMatrix of any matrix. Matrix::Matrix() loads the Matrix package, whose
# coercion methods a base matrix needs, in a session that has not loaded it.
as_dgc <- function(m) {
  if (methods::is(m, "dgCMatrix")) return(m)
  if (is.matrix(m) && (is.numeric(m) || is.logical(m))) m <- Matrix::Matrix(m, sparse = TRUE)
  if (!methods::is(m, "Matrix") || !methods::is(m, "dMatrix") && !methods::is(m, "lMatrix") &&
      !methods::is(m, "nMatrix"))
    stop_arg("'basis' must be a numeric matrix, preferably a sparse dgCMatrix")
  m <- methods::as(m, "CsparseMatrix")
  methods::as(methods::as(m, "generalMatrix"), "dMatrix")
}

#' Sparse LU solve of normal equations
#'
#' Solves the square sparse system that [normalSystem()] returns, by sparse
#' LU factorisation with partial pivoting (SuperLU, with its approximate
#' minimum degree column ordering).
#'
#' The list's `p`, `j` and `x` are read as the compressed sparse *row* form
#' of the matrix, which for the symmetric Gram matrix of [normalSystem()] is
#' the same matrix as its column form.
#'
#' @param system A list with the elements `p`, `j`, `x` and `rhs`, as
#'   [normalSystem()] returns it.
#' @return The solution, one value per row of the system. A singular system
#'   is an error of class `"morvik_singular_error"` (a `"morvik_error"`),
#'   whose message gives SuperLU's status: "SuperLU dgssv returned info=k",
#'   k being the column of the first zero pivot.
#' @examples
#' basis <- Matrix::sparseMatrix(i = c(1, 2, 2, 3), j = c(1, 1, 2, 2),
#'                               x = c(1, 2, 3, 4), dims = c(3, 2))
#' sys <- normalSystem(basis, c(1, 1, 1))
#' solveNormalSystem(sys)
#' # the least-squares coefficients, as a dense solve gives them
#' qr.solve(as.matrix(basis), c(1, 1, 1))
#' @export
solveNormalSystem <- function(system) {
  solved <- sparse_solution(check_system(system))
  if (solved$info != 0L) {
    stop_morvik(if (solved$info <= length(system$rhs)) "morvik_singular_error" else "morvik_memory_error",
                "SuperLU dgssv returned info=%d", solved$info)
  }
  solved$solution
}

# The sparse LU solve of a checked system: list(solution, info, rcond), with
# SuperLU's status (0, the column of the first zero pivot, or past the order
# when memory ran out) and its estimate of the reciprocal condition number.
sparse_solution <- function(system) .Call(C_sparse_solve, system)


#' Dense minimum-norm least squares
#'
#' Returns the minimum-norm least-squares solution of `A %*% x = b` through
#' LAPACK's singular value decomposition solver. Singular values below
#' `max(dim(A))` times the machine epsilon, relative to the largest, count as
#' zero, so rank-deficient and underdetermined systems are solved too: among
#' the least-squares solutions the one of least Euclidean norm is returned.
#'
#' @param A A numeric matrix with at least one row and one column (a data
#'   frame or vector is converted with [as.matrix()]).
#' @param b The right-hand side, one value per row of `A`.
#' @return The solution, one value per column of `A`, without attributes.
#' @examples
#' A <- cbind(1, 1:5)
#' minNormLeastSquares(A, c(2.1, 3.9, 6.2, 7.8, 10.1)) # a straight-line fit
#' # Two equal columns share their weight
#' minNormLeastSquares(cbind(1:3, 1:3), c(2, 4, 6))
#' @export
minNormLeastSquares <- function(A, b) {
  A <- as.matrix(A)
  check_finite(A, "A")
  check_finite(b, "b")
  check_vector(b, "b")
  if (nrow(A) == 0L || ncol(A) == 0L) stop_arg("'A' must have at least one row and one column")
  if (length(b) != nrow(A)) stop_arg("'b' must have one value per row of 'A'")
  storage.mode(A) <- "double"
  routine_value(.Call(C__morvik_tvfDenseSolve, A, as.double(b)))
}
