# Argument checks shared by every exported function. A failed check is an R
# error of class "morvik_error" whose message names the user's argument; it
# carries no call, as the internal function that checks is of no interest.

stop_arg <- function(message, ...) {
  text <- if (...length() > 0L) sprintf(message, ...) else message
  stop(structure(class = c("morvik_error", "error", "condition"),
                 list(message = text, call = NULL)))
}

check_numeric <- function(x, arg) {
  if (!is.numeric(x) && !is.logical(x))
    stop_arg("'%s' must be numeric", arg)
}

check_finite <- function(x, arg) {
  check_numeric(x, arg)
  if (!all(is.finite(x))) stop_arg("'%s' must hold finite values only", arg)
}

# A vector, or a matrix with one column: anything wider would otherwise be
# read column after column as one long vector.
check_vector <- function(x, arg) {
  d <- dim(x)
  if (!is.null(d) && (length(d) != 2L || d[2L] != 1L))
    stop_arg("'%s' must be a vector, not a %s", arg,
             if (length(d) == 2L) sprintf("matrix of %d columns", d[2L]) else "array")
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
    range <- if (is.infinite(highest)) {
      if (lowest == 0) "non-negative " else if (is.finite(lowest)) sprintf("of at least %g ", lowest) else ""
    } else sprintf("from %g to %g ", lowest, highest)
    stop_arg("'%s' must be a single %s%snumber", arg, if (finite) "finite " else "", range)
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
