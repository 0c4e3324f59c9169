# Fuzz harness for the routines that morvik registers with R.
#
# Every registered routine is called with generated bad or odd inputs: wrong
# types, wrong lengths, special values, huge and zero sizes, S4 objects with
# missing or mistyped slots, inconsistent sparse structures, badly named lists,
# sizes at the edge of 32-bit integers. Input number i is a pure function of
# the seed and i, so any input can be replayed on its own.
#
# The calls run in child R processes, a batch of inputs each. Before a call
# the child logs "B i", after it "E i <outcome>", so that a child that dies
# or is killed on its timeout names the input that it was running; the parent
# counts that input as crashed or hung and starts a new child after it.
#
# After every call the child checks that the outcome is a value or an R error
# with a non-empty message, and that no argument differs, bit for bit, from
# the deep copy taken before the call. A garbage collection and a
# serialisation of the result follow each call, so that a damaged heap or a
# malformed result shows up at the input that caused it.
#
# Entry points: fuzz_run() (totals over many inputs), fuzz_replay() (one
# input, shown and called in this process). tools/fuzz.R is the command line;
# tests/testthat/test-fuzz.R runs a short seeded round. The option
# "morvik.fuzz.harness" names this file, for the child processes.

fuzz_harness_file <- function() getOption("morvik.fuzz.harness")

# ---- generators ----------------------------------------------------------------

fuzz_classes_defined <- FALSE

fuzz_define_classes <- function() {
  if (fuzz_classes_defined) return(invisible())
  # Compressed-column look-alikes whose slots may hold anything, and ones that
  # lack a slot; "fuzzOther" is an S4 object of an unrelated kind.
  env <- globalenv()
  methods::setClass("fuzzCsc", representation(p = "ANY", i = "ANY", x = "ANY"), where = env)
  methods::setClass("fuzzNoX", representation(p = "ANY", i = "ANY"), where = env)
  methods::setClass("fuzzNoI", representation(p = "ANY", x = "ANY"), where = env)
  methods::setClass("fuzzNoP", representation(i = "ANY", x = "ANY"), where = env)
  methods::setClass("fuzzOther", representation(a = "numeric"), where = env)
  fuzz_classes_defined <<- TRUE
  invisible()
}

pick <- function(x) x[[sample.int(length(x), 1)]]
chance <- function(p) stats::runif(1) < p

special_doubles <- c(NA, NaN, Inf, -Inf, -0, 0, 1, -1, .Machine$double.xmax, -.Machine$double.xmax,
                     .Machine$double.xmin, 5e-324, -5e-324, 1e-300, 1e300, 2^31, -2^31, 2^53)

# A double vector of length n: smooth, noisy, stepped (plateaus) or special.
odd_doubles <- function(n) {
  if (n <= 0) return(numeric())
  x <- switch(sample.int(4, 1),
              stats::rnorm(n),
              cumsum(stats::rnorm(n)),
              round(stats::rnorm(n) * 2),
              rep(pick(list(0, 1, -0, NaN)), n))
  hit <- stats::runif(n) < pick(list(0, 0.05, 0.3))
  x[hit] <- sample(special_doubles, sum(hit), replace = TRUE)
  x
}

odd_length <- function() pick(list(0L, 1L, 2L, 3L, 4L, 5L, 8L, 13L, 50L, 200L))

# A matrix object whose dim attribute disagrees with its length, as only a
# forged serialisation can make it: R's own dim<- refuses it.
forged_matrix <- function(values, nrow, ncol) {
  x <- structure(values, dim = c(length(values), 1L))
  text <- rawToChar(serialize(x, NULL, ascii = TRUE))
  old <- sprintf("dim\n13\n2\n%d\n1\n", length(values))
  new <- sprintf("dim\n13\n2\n%s\n%s\n", format(nrow, scientific = FALSE),
                 format(ncol, scientific = FALSE))
  unserialize(charToRaw(sub(old, new, text, fixed = TRUE)))
}

# Values of every kind, for any argument.
odd_value <- function() {
  fuzz_define_classes()
  switch(sample.int(34, 1),
         NULL, "a", c("1", "2", NA), NA, NA_integer_, NA_real_, NA_character_, TRUE,
         list(), list(1, "a"), list(a = 1, a = 2), function(x) x, new.env(), quote(sym),
         quote(f(x)), expression(1), complex(real = 1, imaginary = 2), as.raw(1:3),
         factor(c("a", "b")), data.frame(a = 1:2, b = c(0.5, 1)), matrix(1:6, 2),
         array(as.double(1:8), c(2, 2, 2)), methods::new("fuzzOther", a = 1), numeric(),
         integer(), .Machine$integer.max, -.Machine$integer.max, 2^31, 1e300,
         odd_doubles(odd_length()), sample.int(10, odd_length(), replace = TRUE) - 3L,
         pairlist(1, 2), 1:10, c(TRUE, NA, FALSE))
}

# An integer-ish scalar for a size or order argument.
odd_count <- function(huge) {
  small <- list(0L, 1L, 2L, 3L, 4L, 5L, 6L, 8L, -1L, -7L, NA_integer_, NA_real_, NaN, Inf, -Inf,
                3.9, -0.5, 2.5, 1e10, -1e10, .Machine$integer.max, -.Machine$integer.max,
                46341L, 65536L, c(2L, 3L), integer(), "4", TRUE, FALSE, 4 + 0i, list(4), NULL,
                as.raw(3), factor("4"), matrix(2L))
  # Accepted sizes whose work arrays cannot be had, or only with more memory
  # than the child may take: they must end in an allocation error.
  big <- list(32767L, 30000L, 1000L, 2000L)
  pick(if (huge && chance(0.2)) big else small)
}

gen_extremaPoints <- function(huge) {
  x <- if (chance(0.75)) odd_doubles(odd_length()) else odd_value()
  if (huge && chance(0.02)) x <- rep(pick(list(0, 1, NaN)), 2e6)
  list(x)
}

gen_tvfPolynomials <- function(huge) {
  n <- pick(list(0L, 1L, 2L, 3L, 4L, 5L, 8L, 30L))
  knots <- switch(sample.int(6, 1),
                  sort(stats::runif(n) * 10), cumsum(stats::rexp(n)), odd_doubles(n),
                  as.integer(seq_len(n)), rep(1, n), odd_value())
  if (chance(0.1) && is.atomic(knots)) knots <- rev(knots)
  list(knots, odd_count(huge))
}

gen_tvfCombine <- function(huge) {
  k <- pick(list(0L, 1L, 2L, 3L, 4L, 6L))
  a <- pick(list(0L, 1L, 2L, 3L, 5L, 9L))
  rows <- max(0L, a * k + pick(list(0L, 0L, 0L, 1L, 5L, -1L, -k, -a * k)))
  vals <- odd_doubles(rows * k)
  poly <- switch(sample.int(8, 1),
                 matrix(vals, rows, k), matrix(vals, rows, k), matrix(vals, rows, k),
                 matrix(sample.int(100, length(vals), replace = TRUE) - 50L, rows, k),
                 matrix(vals > 0, rows, k), vals,
                 forged_matrix(vals, rows + pick(list(1, 1000, 2147483647 - rows)), max(k, 1L)),
                 odd_value())
  weights <- if (chance(0.8)) odd_doubles(a) else odd_value()
  list(poly, weights)
}

# A random n x m sparse pattern as compressed columns (0-based rows).
odd_csc <- function(n, m, density = 0.4) {
  cols <- lapply(seq_len(m), function(c) {
    rows <- which(stats::runif(n) < density) - 1L
    if (length(rows) > 1 && chance(0.2)) rows <- sample(c(rows, rows[1]))
    rows
  })
  i <- as.integer(unlist(cols))
  list(p = c(0L, cumsum(lengths(cols))), i = i, x = odd_doubles(length(i)))
}

transpose_csc <- function(a, n) {
  m <- length(a$p) - 1L
  col_of <- rep(seq_len(m) - 1L, diff(a$p))
  o <- order(a$i, col_of)
  list(p = c(0L, cumsum(tabulate(a$i[o] + 1L, n))), i = col_of[o], x = a$x[o])
}

# One slot or element broken in one of the ways a hand-built object can be.
break_sparse <- function(s, size) {
  what <- pick(names(s))
  v <- s[[what]]
  s[[what]] <- switch(sample.int(13, 1),
                      c(v, 1L), v[-1], if (length(v)) replace(v, 1, v[1] + 1L) else 1L,
                      if (length(v)) replace(v, length(v), NA) else NA_integer_,
                      rev(v), v + 1L, replace(v, sample.int(max(length(v), 1), 1), size),
                      replace(v, sample.int(max(length(v), 1), 1), -1L),
                      replace(v, sample.int(max(length(v), 1), 1), .Machine$integer.max),
                      as.double(v) + 0.5, as.character(v), NULL, odd_value())
  s
}

as_s4_csc <- function(s) {
  fuzz_define_classes()
  if (chance(0.08)) return(odd_value())
  cls <- pick(list("fuzzCsc", "fuzzCsc", "fuzzCsc", "fuzzCsc", "fuzzNoX", "fuzzNoI", "fuzzNoP"))
  obj <- methods::new(cls)
  for (nm in intersect(c("p", "i", "x"), methods::slotNames(cls))) {
    methods::slot(obj, nm, check = FALSE) <- s[[nm]]
  }
  obj
}

gen_tvfNormalSystem <- function(huge) {
  n <- pick(list(0L, 1L, 2L, 3L, 5L, 8L))
  m <- pick(list(0L, 1L, 2L, 3L, 4L, 6L))
  basis <- odd_csc(n, m)
  basisT <- if (chance(0.8)) transpose_csc(basis, n) else odd_csc(m, n)
  if (chance(0.5)) basis <- break_sparse(basis, n)
  if (chance(0.3)) basisT <- break_sparse(basisT, m)
  signal <- if (chance(0.85)) odd_doubles(n + pick(list(0L, 0L, 0L, 1L, -1L))) else odd_value()
  if (chance(0.1) && requireNamespace("Matrix", quietly = TRUE) && n > 0 && m > 0) {
    b <- Matrix::sparseMatrix(i = 1 + (seq_len(n * m) - 1) %% n, j = 1 + (seq_len(n * m) - 1) %/% n,
                              x = odd_doubles(n * m), dims = c(n, m))
    return(list(Matrix::t(b), b, odd_doubles(n)))
  }
  list(as_s4_csc(basisT), as_s4_csc(basis), signal)
}

gen_tvfSuperLU <- function(huge) {
  n <- pick(list(0L, 1L, 2L, 3L, 4L, 7L))
  a <- odd_csc(n, n, density = 0.5)
  if (chance(0.7) && n > 0) {
    # Make most systems nonsingular: a strong diagonal.
    full <- matrix(0, n, n)
    full[cbind(a$i + 1L, rep(seq_len(n), diff(a$p)))] <- stats::rnorm(length(a$i))
    diag(full) <- diag(full) + 10
    nz <- which(full != 0, arr.ind = TRUE)
    nz <- nz[order(nz[, 1], nz[, 2]), , drop = FALSE]
    a <- list(p = c(0L, cumsum(tabulate(nz[, 1], n))), i = as.integer(nz[, 2] - 1L), x = full[nz])
  }
  sys <- list(p = a$p, j = a$i, x = a$x, rhs = odd_doubles(n))
  if (chance(0.5)) {
    broken <- break_sparse(sys[c("p", "j", "x")], n)
    sys[c("p", "j", "x")] <- list(NULL)
    sys <- c(broken, sys["rhs"])
    sys <- sys[!vapply(sys, is.null, logical(1))]
  }
  if (chance(0.15)) sys$rhs <- pick(list(NULL, integer(), odd_doubles(n + 1L), as.integer(seq_len(n)),
                                         "x", odd_value()))
  sys <- sys[!vapply(sys, is.null, logical(1))]
  if (chance(0.3)) sys <- sys[sample.int(length(sys))]
  if (chance(0.1)) sys <- c(sys, list(extra = odd_value()))
  if (chance(0.15)) sys <- c(sys, sys[sample.int(length(sys), 1)])  # duplicated name
  if (chance(0.08)) names(sys) <- NULL
  if (chance(0.05) && length(sys)) names(sys)[sample.int(length(sys), 1)] <- pick(list("", NA))
  named <- !is.null(names(sys)) && !anyNA(names(sys)) && all(nzchar(names(sys)))
  arg <- switch(sample.int(10, 1), odd_value(), if (named) list2env(sys) else new.env(),
                as.pairlist(sys),
                unlist(sys), sys, sys, sys, sys, sys, sys)
  list(arg)
}

gen_tvfDenseSolve <- function(huge) {
  m <- pick(list(0L, 1L, 2L, 3L, 5L))
  n <- pick(list(0L, 1L, 2L, 4L))
  vals <- odd_doubles(m * n)
  if (chance(0.5)) vals <- stats::rnorm(m * n)
  a <- switch(sample.int(8, 1), matrix(vals, m, n), matrix(vals, m, n), matrix(vals, m, n),
              matrix(sample.int(7, length(vals), replace = TRUE), m, n), vals,
              forged_matrix(vals, max(m, 1L) + pick(list(1, 100, 2147483646)), max(n, 1L)),
              structure(vals, dim = c(m, n), dimnames = list(NULL, letters[seq_len(n)])),
              odd_value())
  b <- switch(sample.int(5, 1), stats::rnorm(m), odd_doubles(m), odd_doubles(m + 1L),
              as.integer(seq_len(m)), odd_value())
  list(a, b)
}

# Knots of one half period around the samples 1..n, or knots that do not
# enclose them, are not increasing or are odd values.
gen_filter_fit <- function(huge) {
  n <- pick(list(0L, 1L, 2L, 5L, 13L, 40L, 200L))
  J <- pick(list(0L, 1L, 2L, 3L, 7L, 30L))
  knots <- switch(sample.int(6, 1),
                  seq(0.5, n + 0.5, length.out = J + 1L),
                  sort(c(0.5, stats::runif(max(J - 1L, 0L), 1, max(n, 1L)), n + 0.5)),
                  c(1, seq_len(J) * n / max(J, 1L)),
                  odd_doubles(J + 1L),
                  rev(seq(0.5, n + 0.5, length.out = J + 1L)),
                  odd_value())
  signal <- if (chance(0.8)) odd_doubles(n) else odd_value()
  list(knots, odd_count(huge), signal)
}

gen_filter_basis <- function(huge) {
  g <- pick(list(0L, 1L, 2L, 3L, 5L, 20L))
  knots <- switch(sample.int(5, 1),
                  cumsum(c(0, stats::rexp(g))), sort(stats::runif(g + 1L)) * 10,
                  odd_doubles(g + 1L), rep(1, g + 1L), odd_value())
  x <- switch(sample.int(3, 1),
              stats::runif(odd_length(), -50, 50), odd_doubles(odd_length()), odd_value())
  list(knots, odd_count(huge), x)
}

# .Fortran arguments: the lengths agree with N and NE (the caller's duty,
# since a .Fortran routine sees bare pointers); types, values and the sizes
# themselves are odd.
gen_slatecspline <- function(huge) {
  n <- pick(list(-1L, 0L, 1L, 2L, 3L, 4L, 5L, 8L, 40L))
  len <- max(n, 0L) + pick(list(0L, 0L, 1L, 3L))
  x <- switch(sample.int(5, 1), sort(stats::runif(len)), cumsum(stats::rexp(len)), odd_doubles(len),
              rep(1, len), seq_len(len) - 0)
  if (chance(0.1)) x <- rev(x)
  f <- odd_doubles(len)
  ne <- pick(list(-1L, 0L, 1L, 2L, 5L, 17L))
  xe <- c(stats::runif(max(ne, 0L)) * 3 - 1, odd_doubles(pick(list(0L, 1L))))
  if (chance(0.3)) xe <- odd_doubles(length(xe))
  fe <- numeric(length(xe))
  ierr <- 0L
  args <- list(n, x, f, ne, xe, fe, ierr)
  if (chance(0.05)) n <- args[[1]] <- pick(list(NA_integer_, .Machine$integer.max, 1073741824L))
  if (chance(0.1)) {
    # A mistyped argument of the same length, which R's type check refuses.
    k <- sample.int(7, 1)
    v <- args[[k]]
    args[[k]] <- if (is.integer(v)) as.double(v) else pick(list(as.integer(v), as.character(v),
                                                                 as.complex(v), v > 0, as.list(v)))
  }
  args
}

# Settings of the sifting engine: mostly valid, now and then with a value out
# of range, of the wrong length or of the wrong type.
odd_sift_settings <- function() {
  s <- list(stop.rule = sample(c("rilling", "sd", "s.number", "fixed"), 1), max.sift = pick(list(1, 2, 5)),
            sd.tol = stats::runif(1), s.number = pick(list(1, 2, 4)), thresholds = c(0.05, 0.5, 0.05),
            residue.tol = pick(list(0, 1e-10, 1)),
            boundary = sample(c("extremum", "mirror", "periodic", "anchors"), 1),
            energy.tol = pick(list(0, 1e-6, 1)))
  if (chance(0.3)) s[[sample.int(8, 1)]] <- pick(c(as.list(c(special_doubles, 7, 0.5, -3)),
                                                  list("sd", 1:3, NULL)))
  if (chance(0.1)) s <- pick(list(s[-1], c(s, list(extra = 1)), unlist(s), unname(s), odd_value()))
  s
}

# A signal that the engine takes: odd doubles made finite.
odd_finite_signal <- function() {
  x <- odd_doubles(odd_length())
  x[!is.finite(x)] <- 0
  x
}

# A sifting engine, fresh, part-way through its modes or with its result
# taken; or an odd value in its place.
odd_engine <- function() {
  if (chance(0.15)) return(odd_value())
  settings <- list(stop.rule = sample(c("rilling", "sd", "s.number", "fixed"), 1),
                   max.sift = pick(list(1, 3)), sd.tol = 0.2, s.number = 2,
                   thresholds = c(0.05, 0.5, 0.05), residue.tol = 1e-10,
                   boundary = sample(c("extremum", "mirror", "periodic", "anchors"), 1),
                   energy.tol = pick(list(0, 1e-6)))
  engine <- .Call("sift_engine_new", odd_finite_signal(), settings, PACKAGE = "morvik")
  if (chance(0.3)) .Call("sift_engine_next", engine, PACKAGE = "morvik")
  if (chance(0.15)) .Call("sift_engine_result", engine, 0L, PACKAGE = "morvik")
  engine
}

gen_sift_engine_new <- function(huge) {
  x <- switch(sample.int(3, 1), odd_finite_signal(), odd_doubles(odd_length()), odd_value())
  list(x, odd_sift_settings())
}

gen_sift_engine_next <- function(huge) list(odd_engine())

gen_sift_engine_result <- function(huge) {
  columns <- pick(c(list(0L, 1L, 3L, 40L, -1L, NA_integer_, 2.5, "1", 1:2, NULL),
                    if (huge) list(.Machine$integer.max)))
  list(odd_engine(), columns)
}

# A stream as the trials draw from: .Random.seed of the L'Ecuyer-CMRG kind,
# or something else.
odd_stream <- function() {
  if (chance(0.2)) return(odd_value())
  s <- c(10407L, sample.int(.Machine$integer.max, 6L) - 1L)
  if (chance(0.2)) s[sample.int(7, 1)] <- pick(list(NA_integer_, 0L, -1L, .Machine$integer.max))
  if (chance(0.1)) s <- pick(list(s[-1], as.double(s), c(s, 1L)))
  s
}

odd_streams <- function(count) {
  if (chance(0.1)) return(odd_value())
  lapply(seq_len(count), function(i) odd_stream())
}

# Blocks of consecutive trial numbers from 1, or odd ones.
odd_blocks <- function(trials) {
  if (chance(0.1)) return(odd_value())
  if (trials == 0L) return(list())
  blocks <- unname(split(seq_len(trials), (seq_len(trials) - 1L) %/% pick(list(1L, 2L, 3L))))
  if (chance(0.15)) blocks[[1]] <- pick(list(integer(), c(2L, 1L), NA_integer_, 0L, as.double(blocks[[1]])))
  blocks
}

odd_job_settings <- function(names) {
  values <- list(amplitude = pick(list(0.1, 0, 1e300)), complementary = pick(list(FALSE, TRUE)),
                 modes = pick(list(1L, 3L, 0L, 2000L)), threads = pick(list(1L, 2L, 0L, 3.5)),
                 scale = pick(list(0.2, 0)), stage = pick(list(1L, 2L, 3L)), last = pick(list(3L, 1L)),
                 max.imf = pick(list(2L, 0L, -1L)), sifting = odd_sift_settings())
  s <- values[names]
  if (chance(0.2)) s[[sample.int(length(s), 1)]] <- odd_value()
  if (chance(0.05)) s <- s[-sample.int(length(s), 1)]
  s
}

gen_stream_normals <- function(huge) {
  list(odd_stream(), pick(c(list(0L, 1L, 100L, -1L, NA_integer_, 2.5, "3", 1:2), if (huge) list(1e8L))))
}

gen_eemd_trials <- function(huge) {
  trials <- pick(list(1L, 2L, 4L))
  x <- switch(sample.int(3, 1), odd_finite_signal(), odd_doubles(odd_length()), odd_value())
  list(x, odd_job_settings(c("amplitude", "complementary", "modes", "threads", "sifting")),
       odd_streams(pick(list(trials, 1L))), odd_blocks(trials))
}

gen_noise_store_new <- function(huge) list()

gen_ceemdan_trials <- function(huge) {
  trials <- pick(list(1L, 2L, 3L))
  x <- switch(sample.int(3, 1), odd_finite_signal(), odd_doubles(odd_length()), odd_value())
  noise <- switch(sample.int(4, 1), NULL, .Call("noise_store_new", PACKAGE = "morvik"),
                  lapply(seq_len(trials), function(i) if (chance(0.5)) odd_doubles(length(x))),
                  odd_value())
  list(x, odd_job_settings(c("scale", "stage", "last", "threads", "sifting")),
       odd_streams(trials), odd_blocks(trials), noise)
}

gen_signals_emd <- function(huge) {
  signals <- if (chance(0.8)) lapply(seq_len(pick(list(0L, 1L, 3L))), function(i) odd_finite_signal())
             else odd_value()
  if (is.list(signals) && length(signals) > 0 && chance(0.2)) signals[[1]] <- odd_value()
  settings <- c(odd_sift_settings(), odd_job_settings(c("max.imf", "threads")))
  list(signals, settings)
}

gen_signals_tvf <- function(huge) {
  signals <- if (chance(0.8)) lapply(seq_len(pick(list(0L, 1L, 3L))), function(i) odd_finite_signal())
             else odd_value()
  if (is.list(signals) && length(signals) > 0 && chance(0.2)) signals[[1]] <- odd_value()
  settings <- list(xi = pick(list(0.1, 0, -1, NaN)), order = pick(list(26, 4, 1, 0, 200)),
                   max.sift = pick(list(1, 3, 0)), share.tol = 0.05, rho = pick(list(0.25, Inf, NaN)),
                   sift.first = pick(list(1, 0)), delta = 0.02, max.imf = pick(list(2L, 0L, -1L)),
                   negligible = pick(list(1e-3, 0, NA)), threads = pick(list(1L, 2L, 0L)))
  if (chance(0.2)) settings[[sample.int(length(settings), 1)]] <- odd_value()
  list(signals, settings)
}

# A native job: running, waited on to its end, or an odd value instead.
odd_job <- function() {
  if (chance(0.15)) return(odd_value())
  settings <- c(list(stop.rule = "fixed", max.sift = 2, sd.tol = 0.2, s.number = 2,
                     thresholds = c(0.05, 0.5, 0.05), residue.tol = 0, boundary = "extremum",
                     energy.tol = 0), list(max.imf = 2L, threads = 2L))
  job <- .Call("signals_emd", list(odd_finite_signal(), odd_finite_signal()), settings, PACKAGE = "morvik")
  if (chance(0.5)) while (.Call("job_wait", job, PACKAGE = "morvik")[2] == 0L) NULL
  job
}

gen_job_wait <- function(huge) list(odd_job())

gen_job_result <- function(huge) list(odd_job())

# A period of any length, odd values included, or not a double vector.
gen_analytic_circle <- function(huge) {
  list(pick(list(odd_doubles(odd_length()), stats::rnorm(pick(list(1L, 2L, 3L, 97L, 1024L))),
                 numeric(0), odd_value())))
}

# A matrix of signals, now and then odd, or an odd value in its place.
odd_signals <- function() {
  n <- odd_length()
  k <- pick(list(0L, 1L, 2L, 3L))
  signals <- switch(sample.int(4, 1), matrix(stats::rnorm(n * k), n, k),
                    matrix(cumsum(stats::rnorm(n * k)), n, k), odd_doubles(n), odd_value())
  if (chance(0.1) && is.matrix(signals)) dim(signals) <- rev(dim(signals)) + c(0L, 1L)
  signals
}

# The settings of the modes' analysis, now and then odd.
odd_mode_settings <- function() {
  settings <- list(extend = pick(list("extrema", "mirror", "none", "zero", NA_character_)),
                   rate = pick(list(1, 12, 0.5, NaN)), amplitude.tol = pick(list(1e-3, 0, -1, 2)),
                   phase = pick(list(0L, 1L, 2L)), z = pick(list(0L, 1L)),
                   single = pick(list(0L, 1L, 2L)), threads = pick(list(1L, 2L, 0L, 3.5)))
  if (chance(0.1)) settings <- pick(list(settings[-1], unname(settings), odd_value()))
  settings
}

gen_hilbert_modes <- function(huge) list(odd_signals(), odd_mode_settings())

# Signals, the columns to take, settings and a grid of agreeing lengths
# mostly.
gen_hilbert_spectrum <- function(huge) {
  signals <- odd_signals()
  n <- NROW(signals)
  k <- NCOL(signals)
  columns <- pick(c(list(seq_len(k), rev(seq_len(k)), k + 1L, 0L, NA_integer_, 1, integer()),
                    if (huge) list(.Machine$integer.max)))
  nt <- pick(list(0L, 1L, 3L, 10L))
  grid <- list(time.bin = pick(list(sample.int(max(nt, 1L), n, replace = TRUE), rep(NA_integer_, n),
                                    rep(nt + 1L, n), as.double(seq_len(n)), odd_value())),
               breaks = pick(list(seq(0, 0.5, length.out = 6), c(0.1, 0.2), odd_doubles(4), 1, odd_value())),
               time.bins = pick(list(nt, -1L, NA_integer_, 2.5)), energy = pick(list(TRUE, FALSE, NA, 1)))
  if (chance(0.1)) grid <- pick(list(grid[-1], odd_value()))
  list(signals, columns, odd_mode_settings(), grid)
}

# Cells, a mode's amplitude and frequency, time bins and frequency breaks of
# agreeing lengths mostly.
gen_hilbert_bin <- function(huge) {
  n <- odd_length()
  nt <- pick(list(0L, 1L, 3L, 10L))
  breaks <- pick(list(seq(0, 0.5, length.out = 6), c(0.1, 0.2), odd_doubles(4), 1, odd_value()))
  nf <- max(length(breaks) - 1L, 1L)
  cells <- if (chance(0.8)) numeric(nt * nf) else odd_doubles(nt * nf + 1L)
  time_bin <- pick(list(sample.int(max(nt, 1L), n, replace = TRUE), rep(NA_integer_, n),
                        rep(nt + 1L, n), as.double(seq_len(n)), odd_value()))
  list(cells, abs(odd_doubles(n)), odd_doubles(pick(list(n, n + 1L))), time_bin, breaks,
       pick(list(TRUE, FALSE, NA, 1)))
}

fuzz_generators <- list(
  extremaPoints = gen_extremaPoints,
  sift_engine_new = gen_sift_engine_new,
  sift_engine_next = gen_sift_engine_next,
  sift_engine_result = gen_sift_engine_result,
  `_morvik_tvfPolynomials` = gen_tvfPolynomials,
  `_morvik_tvfCombine` = gen_tvfCombine,
  `_morvik_tvfNormalSystem` = gen_tvfNormalSystem,
  `_morvik_tvfSuperLU` = gen_tvfSuperLU,
  sparse_solve = gen_tvfSuperLU,
  `_morvik_tvfDenseSolve` = gen_tvfDenseSolve,
  filter_basis = gen_filter_basis,
  filter_fit = gen_filter_fit,
  analytic_circle = gen_analytic_circle,
  hilbert_modes = gen_hilbert_modes,
  hilbert_spectrum = gen_hilbert_spectrum,
  hilbert_bin = gen_hilbert_bin,
  slatecspline = gen_slatecspline,
  stream_normals = gen_stream_normals,
  eemd_trials = gen_eemd_trials,
  ceemdan_trials = gen_ceemdan_trials,
  noise_store_new = gen_noise_store_new,
  signals_emd = gen_signals_emd,
  signals_tvf = gen_signals_tvf,
  job_wait = gen_job_wait,
  job_result = gen_job_result)

# The registered routines: name, interface and argument count.
fuzz_routines <- function() {
  r <- getDLLRegisteredRoutines("morvik")
  rows <- list()
  for (iface in c(".Call", ".Fortran", ".C", ".External")) {
    for (name in names(r[[iface]])) {
      rows[[length(rows) + 1]] <- list(name = name, iface = iface,
                                       nargs = r[[iface]][[name]]$numParameters)
    }
  }
  rows
}

# Input number `index` for `seed`: which routine, with which arguments.
fuzz_input <- function(seed, index, huge = TRUE) {
  routines <- fuzz_routines()
  r <- routines[[(index - 1) %% length(routines) + 1]]
  set.seed((seed * 1000003 + index) %% 2147483647)
  gen <- fuzz_generators[[r$name]]
  generic <- function() lapply(seq_len(max(r$nargs, 0)), function(i) odd_value())
  # A generator that trips over its own odd values falls back to odd values
  # of any kind, so that one slip does not end a long run.
  args <- if (is.null(gen)) generic() else tryCatch(gen(huge), error = function(e) generic())
  if (chance(0.03)) {
    # A wrong argument count, which R refuses.
    args <- if (chance(0.5) && length(args)) args[-1] else c(args, list(odd_value()))
  }
  list(routine = r$name, iface = r$iface, args = args, naok = chance(0.5))
}

# ---- one call --------------------------------------------------------------------

fuzz_call <- function(input) {
  if (input$iface == ".Fortran") {
    do.call(.Fortran, c(list(input$routine), input$args, list(NAOK = input$naok, PACKAGE = "morvik")),
            quote = TRUE)
  } else if (input$iface == ".Call") {
    do.call(.Call, c(list(input$routine), input$args, list(PACKAGE = "morvik")), quote = TRUE)
  } else {
    stop("no caller for ", input$iface)
  }
}

# Same object, bit for bit, as the deep copy serialised before the call.
# identical() sees through representations (an expanded compact sequence),
# the serialised bytes see into environments.
unchanged <- function(object, snapshot) {
  identical(object, unserialize(snapshot), num.eq = FALSE, single.NA = FALSE,
            attrib.as.set = FALSE, ignore.bytecode = FALSE, ignore.environment = FALSE,
            ignore.srcref = FALSE) ||
    identical(serialize(object, NULL), snapshot)
}

# Calls one input and classifies the outcome: "value", "error", "no-message"
# (an error without a usable message, or a condition other than an error),
# "out-of-bounds" (a view was indexed past its end) or "changed:<k>"
# (argument k was modified).
fuzz_check <- function(input) {
  snapshots <- lapply(input$args, serialize, connection = NULL)
  out_of_bounds <- FALSE
  outcome <- tryCatch(
    withCallingHandlers({
      value <- fuzz_call(input)
      serialize(value, NULL)
      "value"
    }, warning = function(w) {
      # A view warns like this when it is indexed past its end, and then
      # reads there anyway.
      if (grepl("subscript out of bounds", conditionMessage(w), fixed = TRUE)) out_of_bounds <<- TRUE
      invokeRestart("muffleWarning")
    }, message = function(m) invokeRestart("muffleMessage")),
    error = function(e) {
      msg <- conditionMessage(e)
      if (is.character(msg) && length(msg) == 1 && !is.na(msg) && nzchar(msg)) "error" else "no-message"
    }, condition = function(c) "no-message")
  if (out_of_bounds) outcome <- "out-of-bounds"
  # A minor collection after each call, a full one now and then: a damaged
  # heap then fails close to the input that damaged it.
  gc(verbose = FALSE, full = stats::runif(1) < 0.04)
  for (k in seq_along(input$args)) {
    if (!unchanged(input$args[[k]], snapshots[[k]])) return(paste0("changed:", k))
  }
  outcome
}

# ---- worker (child process) ----------------------------------------------------

fuzz_worker <- function(seed, from, to, log, huge) {
  suppressPackageStartupMessages(library(morvik))
  fuzz_define_classes()
  con <- file(log, open = "a")
  on.exit(close(con))
  for (i in seq(from, to)) {
    input <- fuzz_input(seed, i, huge)
    writeLines(paste("B", i), con)
    flush(con)
    # The console line SuperLU writes for a singular matrix is expected.
    utils::capture.output(outcome <- fuzz_check(input))
    writeLines(paste("E", i, outcome, input$routine), con)
    flush(con)
  }
}

# ---- parent ---------------------------------------------------------------------

# The command that starts a child: Rscript on this file, under a cap on the
# address space where one is asked for (so that an accepted but enormous
# allocation fails instead of taking the machine's memory).
worker_command <- function(args, memory_kb) {
  rscript <- file.path(R.home("bin"), "Rscript")
  cmd <- paste(shQuote(c(rscript, "--vanilla", fuzz_harness_file(), "--worker", args)), collapse = " ")
  if (memory_kb > 0) cmd <- sprintf("ulimit -v %d && exec %s", as.integer(memory_kb), cmd)
  cmd
}

# Runs inputs 1..inputs of `seed` in child processes of `batch` inputs each.
# Returns the totals and the failing inputs. `huge` adds inputs that need more
# memory than the child's cap (leave it off under sanitizers and valgrind,
# whose allocators abort instead of failing an allocation); `memory_kb` is the
# cap (0: none); `timeout` is the time allowed for one batch, in seconds.
fuzz_run <- function(inputs = 1000, seed = 1, batch = 250, timeout = 120,
                     huge = TRUE, memory_kb = if (huge) 4e6 else 0, verbose = FALSE) {
  loadNamespace("morvik")
  log <- tempfile("fuzz", fileext = ".log")
  errors <- tempfile("fuzz", fileext = ".err")
  on.exit(unlink(c(log, errors)))
  tally <- c(tried = 0, value = 0, error = 0, crashed = 0, hung = 0, changed = 0, "no-message" = 0,
             "out-of-bounds" = 0)
  failures <- list()
  per_routine <- list()
  next_input <- 1
  while (next_input <= inputs) {
    last <- min(next_input + batch - 1, inputs)
    unlink(log)
    status <- suppressWarnings(system2("sh", c("-c", shQuote(worker_command(
      c(seed, next_input, last, log, huge), memory_kb))), stdout = FALSE, stderr = errors,
      timeout = timeout))
    lines <- if (file.exists(log)) readLines(log, warn = FALSE) else character()
    ends <- strsplit(grep("^E ", lines, value = TRUE), " ", fixed = TRUE)
    for (e in ends) {
      kind <- sub(":.*", "", e[3])
      tally[["tried"]] <- tally[["tried"]] + 1
      tally[[kind]] <- tally[[kind]] + 1
      per_routine[[e[4]]] <- (if (is.null(per_routine[[e[4]]])) 0 else per_routine[[e[4]]]) + 1
      if (!kind %in% c("value", "error")) {
        failures[[length(failures) + 1]] <- list(input = as.numeric(e[2]), outcome = e[3], routine = e[4])
      }
    }
    begun <- as.numeric(sub("^B ", "", grep("^B ", lines, value = TRUE)))
    done <- as.numeric(vapply(ends, `[`, "", 2))
    open <- setdiff(begun, done)
    if (length(open)) {
      kind <- if (identical(status, 124L)) "hung" else "crashed"
      tally[["tried"]] <- tally[["tried"]] + 1
      tally[[kind]] <- tally[[kind]] + 1
      failures[[length(failures) + 1]] <- list(input = open[1], outcome = kind,
                                               routine = fuzz_input(seed, open[1], huge)$routine)
      next_input <- open[1] + 1
    } else if (length(done) && max(done) == last) {
      next_input <- last + 1
    } else if (length(done)) {
      # The child died between calls: the damage was done by the call before,
      # which returned but left the heap broken.
      culprit <- max(done)
      tally[["crashed"]] <- tally[["crashed"]] + 1
      failures[[length(failures) + 1]] <- list(input = culprit, outcome = "crashed-after",
                                               routine = fuzz_input(seed, culprit, huge)$routine)
      next_input <- culprit + 1
    } else {
      stop("fuzz worker failed (status ", status, "):\n",
           paste(utils::tail(readLines(errors, warn = FALSE), 20), collapse = "\n"))
    }
    if (verbose) message(sprintf("fuzz: %d of %d inputs", next_input - 1, inputs))
  }
  structure(list(tally = tally, failures = failures, per_routine = unlist(per_routine),
                 seed = seed), class = "fuzz_result")
}

format.fuzz_result <- function(x, ...) {
  t <- x$tally
  c(sprintf("fuzz: %d inputs tried (seed %s): %d crashed, %d hung, %d changed an argument, %d read out of bounds, %d ended without a value or an error message",
            t[["tried"]], x$seed, t[["crashed"]], t[["hung"]], t[["changed"]], t[["out-of-bounds"]],
            t[["no-message"]]),
    sprintf("fuzz: outcomes: %d values, %d R errors; inputs per routine: %s", t[["value"]], t[["error"]],
            paste(names(x$per_routine), x$per_routine, sep = " ", collapse = ", ")),
    vapply(x$failures, function(f) sprintf("fuzz: FAILED input %d (%s): %s; replay with --replay %d --seed %s",
                                           f$input, f$routine, f$outcome, f$input, x$seed), ""))
}

print.fuzz_result <- function(x, ...) writeLines(format(x))

fuzz_clean <- function(result) {
  t <- result$tally
  all(t[c("crashed", "hung", "changed", "no-message", "out-of-bounds")] == 0)
}

# Shows input `index` of `seed` and runs it in this process.
fuzz_replay <- function(seed, index, huge = TRUE) {
  suppressPackageStartupMessages(library(morvik))
  input <- fuzz_input(seed, index, huge)
  cat(sprintf("input %d of seed %s: %s(%s)\n", index, seed, input$routine,
              if (input$iface == ".Fortran") paste("NAOK =", input$naok) else ""))
  utils::str(input$args)
  outcome <- fuzz_check(input)
  cat("outcome:", outcome, "\n")
  invisible(outcome)
}

if (!interactive() && identical(commandArgs(TRUE)[1], "--worker")) {
  a <- commandArgs(TRUE)
  options(morvik.fuzz.harness = normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
  fuzz_worker(seed = as.numeric(a[2]), from = as.numeric(a[3]), to = as.numeric(a[4]),
              log = a[5], huge = as.logical(a[6]))
}
