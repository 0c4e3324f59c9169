# The package's conditions, and the argument checks shared by every exported
# function. Every error the package raises has the class "morvik_error", after
# a subclass that says what went wrong, so that users can catch it by class:
#   morvik_argument_error  a bad argument; the message names it
#   morvik_singular_error  a singular or rank-deficient system
#   morvik_overflow_error  results beyond the range of doubles
#   morvik_memory_error    memory ran out
#   morvik_native_error    a failure inside a native routine that the checks
#                          in R could not foresee
# Conditions carry no call, as the internal function that raises them is of no
# interest.

stop_morvik <- function(class, message, ...) {
  text <- if (...length() > 0L) sprintf(message, ...) else message
  stop(structure(class = c(class, "morvik_error", "error", "condition"),
                 list(message = text, call = NULL)))
}

stop_arg <- function(message, ...) stop_morvik("morvik_argument_error", message, ...)

check_numeric <- function(x, arg) {
  if (!is.numeric(x) && !is.logical(x))
    stop_arg("'%s' must be numeric", arg)
}

# Without a logical vector of the input's length: min() and max() are NA,
# NaN or infinite exactly when some value is not finite.
check_finite <- function(x, arg) {
  check_numeric(x, arg)
  if (length(x) > 0L && (anyNA(x) || !is.finite(min(x)) || !is.finite(max(x))))
    stop_arg("'%s' must hold finite values only", arg)
}

# A vector, or a matrix with one column: anything wider would otherwise be
# read column after column as one long vector.
check_vector <- function(x, arg) {
  d <- dim(x)
  if (!is.null(d) && (length(d) != 2L || d[2L] != 1L))
    stop_arg("'%s' must be a vector, not %s", arg,
             if (length(d) == 2L) sprintf("a matrix of %d columns", d[2L]) else "an array")
}

# A single whole number in [lowest, highest].
check_count <- function(v, arg, lowest, highest = .Machine$integer.max) {
  ok <- is.numeric(v) && length(v) == 1L && !is.na(v) && v >= lowest && v <= highest &&
    v == round(v)
  if (!ok) {
    if (highest == .Machine$integer.max)
      stop_arg("'%s' must be a single whole number of at least %d", arg, lowest)
    stop_arg("'%s' must be a single whole number from %d to %d", arg, lowest, highest)
  }
}

# A single number in [lowest, highest], and finite when 'finite' is TRUE.
check_number <- function(v, arg, lowest = -Inf, highest = Inf, finite = FALSE) {
  if (!is.numeric(v) || length(v) != 1L || is.na(v) || v < lowest || v > highest ||
      (finite && is.infinite(v))) {
    kind <- if (finite) "finite " else ""
    if (lowest == 0 && is.infinite(highest)) stop_arg("'%s' must be a single %snon-negative number", arg, kind)
    range <- if (is.finite(highest)) sprintf(" from %g to %g", lowest, highest)
             else if (is.finite(lowest)) sprintf(" of at least %g", lowest) else ""
    stop_arg("'%s' must be a single %snumber%s", arg, kind, range)
  }
}

check_flag <- function(v, arg) {
  if (!is.logical(v) || length(v) != 1L || is.na(v)) stop_arg("'%s' must be TRUE or FALSE", arg)
}

# One of the strings in 'choices' (the first when v is the default vector).
check_choice <- function(v, arg, choices) {
  if (identical(v, choices)) return(choices[1L])
  if (!is.character(v) || length(v) != 1L || is.na(v) || !(v %in% choices))
    stop_arg("'%s' must be one of %s", arg, paste0('"', choices, '"', collapse = ", "))
  v
}

check_seed <- function(v, arg = "seed") {
  if (!is.numeric(v) || length(v) != 1L || is.na(v) || v != round(v) || abs(v) > .Machine$integer.max)
    stop_arg("'%s' must be NULL or a single whole number", arg)
}

# Mode numbers from 1 to k (numbers of the columns of k signals).
check_modes <- function(which, k, arg = "which") {
  ok <- is.numeric(which) && !anyNA(which) && all(which == round(which)) &&
    all(which >= 1 & which <= k)
  if (!ok) {
    if (k == 0L) stop_arg("'%s' must be empty: 'x' has no modes", arg)
    stop_arg("'%s' must hold mode numbers from 1 to %d", arg, k)
  }
}

# A title: a single string, or NULL for none (returned as "").
check_title <- function(main, arg = "main") {
  if (is.null(main)) return("")
  if (!is.character(main) || length(main) != 1L || is.na(main))
    stop_arg("'%s' must be a single string or NULL", arg)
  main
}

# The bins of a grid: their number (a single whole number of at least 1) or
# their break points (at least two finite values, strictly increasing, none
# below 'lowest').
check_grid <- function(v, arg, lowest = -Inf) {
  if (is.numeric(v) && length(v) == 1L) return(check_count(v, arg, 1))
  ok <- is.numeric(v) && is.null(dim(v)) && length(v) >= 2L && all(is.finite(v)) &&
    all(diff(v) > 0) && v[1L] >= lowest
  if (!ok) {
    stop_arg("'%s' must be a number of bins or at least two increasing%s break points", arg,
             if (lowest > 0) " positive" else if (lowest == 0) " non-negative" else "")
  }
}

# One period of knots.
check_knots <- function(knots) {
  check_finite(knots, "knots")
  check_vector(knots, "knots")
  if (length(knots) < 2L || any(diff(knots) <= 0))
    stop_arg("'knots' must hold at least two strictly increasing values")
}

# The thresholds of the three-threshold stopping rule.
check_thresholds <- function(thresholds) {
  ok <- is.numeric(thresholds) && length(thresholds) == 3L && all(is.finite(thresholds)) &&
    all(thresholds >= 0) && thresholds[1L] <= thresholds[2L] && thresholds[3L] <= 1
  if (!ok)
    stop_arg("'thresholds' must be c(theta1, theta2, alpha) with 0 <= theta1 <= theta2 and alpha in [0, 1]")
}

# The system as the sparse solve takes it, after checking that it is a
# square compressed sparse matrix of finite values with a right-hand side.
check_system <- function(system) {
  whole <- function(v) is.numeric(v) && is.null(dim(v)) && !anyNA(v) && all(v == round(v))
  form <- "'system' must be a list with the elements p, j, x and rhs, as normalSystem() returns it"
  if (!is.list(system) || !all(c("p", "j", "x", "rhs") %in% names(system))) stop_arg(form)
  p <- system[["p"]]
  j <- system[["j"]]
  x <- system[["x"]]
  rhs <- system[["rhs"]]
  n <- length(rhs)
  if (!is.numeric(rhs) || !is.null(dim(rhs)))
    stop_arg("'system$rhs' must be a numeric vector")
  if (n > .Machine$integer.max - 1) stop_arg("'system' has too many rows")
  if (!whole(p) || length(p) != n + 1L || p[1L] != 0 || any(diff(p) < 0) ||
      p[n + 1L] != length(j))
    stop_arg("'system$p' must hold %d non-decreasing column pointers from 0 to length(system$j)", n + 1L)
  if (!whole(j) || any(j < 0 | j >= n))
    stop_arg("'system$j' must hold whole row indices from 0 to %d", n - 1L)
  if (!is.numeric(x) || !is.null(dim(x)) || length(x) != length(j))
    stop_arg("'system$x' must be a numeric vector as long as 'system$j'")
  check_finite(x, "system$x")
  check_finite(rhs, "system$rhs")
  list(p = as.integer(p), j = as.integer(j), x = as.double(x), rhs = as.double(rhs))
}
