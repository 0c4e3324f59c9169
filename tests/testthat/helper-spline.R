# Helpers for the spline tests: the .Fortran routine, the piecewise cubic
# Hermite routines reached through a small native driver, an R transcription
# of their algorithms with the same grouping of operations (so results must
# agree to the last bit), and an independent not-a-knot spline.

slatecspline <- function(x, f, xe, n = length(x), ne = length(xe), naok = FALSE) {
  out <- .Fortran("slatecspline", as.integer(n), as.double(x), as.double(f), as.integer(ne),
                  as.double(xe), fe = double(length(xe)), ierr = 0L,
                  NAOK = naok, PACKAGE = "morvik")
  out[c("fe", "ierr")]
}

# ---- native driver ---------------------------------------------------------

pchip_driver <- local({
  dll <- NULL
  function() {
    if (is.null(dll)) {
      dir <- tempfile("pchip-driver")
      dir.create(dir)
      src <- file.path(dir, "pchip-driver.c")
      file.copy(test_path("pchip-driver.c"), src)
      r <- file.path(R.home("bin"), "R")
      log <- suppressWarnings(system2(r, c("CMD", "SHLIB", shQuote(src)),
                                      stdout = TRUE, stderr = TRUE))
      lib <- file.path(dir, paste0("pchip-driver", .Platform$dynlib.ext))
      if (!file.exists(lib)) stop("building the test driver failed:\n", paste(log, collapse = "\n"))
      loaded <- dyn.load(lib)
      .C(getNativeSymbolInfo("pchip_driver_bind", loaded),
         getLoadedDLLs()[["morvik"]][["path"]])
      dll <<- loaded
    }
    dll
  }
})

drv <- function(name, ..., naok = TRUE) {
  .C(getNativeSymbolInfo(name, pchip_driver()), ..., NAOK = naok)
}

# IERR, SKIP and NEXT as the last routine called left them, also after a
# report ended its call.
drv_last <- function() {
  out <- drv("drv_last", ierr = 0L, skip = 0L, nxt = integer(2))
  list(ierr = out$ierr, skip = out$skip, nxt = out$nxt)
}

# F and D are laid out with leading dimension incfd; rows below the first are
# filled with `pad` to show that they are neither read nor written.
strided <- function(v, incfd, pad = -777) {
  m <- matrix(pad, max(incfd, 1), length(v))
  m[1, ] <- v
  as.vector(m)
}
first_row <- function(v, incfd) v[seq(1, length(v), by = max(incfd, 1))]

dpchsp <- function(ic, vc, x, f, incfd = 1L, n = length(x), nwk = 2L * n, d_pad = -777) {
  out <- drv("drv_dpchsp", as.integer(ic), as.double(vc), as.integer(n), as.double(x),
             strided(f, incfd), d = strided(rep(d_pad, length(x)), incfd), as.integer(incfd),
             double(max(nwk, 1L)), as.integer(nwk), ierr = 99L)
  list(d = first_row(out$d, incfd), d_all = out$d, ierr = out$ierr)
}

dpchfe <- function(x, f, d, xe, skip = FALSE, incfd = 1L, n = length(x), ne = length(xe)) {
  out <- drv("drv_dpchfe", as.integer(n), as.double(x), strided(f, incfd), strided(d, incfd),
             as.integer(incfd), skip = as.integer(skip), as.integer(ne), as.double(xe),
             fe = double(length(xe)), ierr = 99L)
  out[c("fe", "ierr", "skip")]
}

dchfev <- function(x1, x2, f1, f2, d1, d2, xe, ne = length(xe)) {
  out <- drv("drv_dchfev", as.double(x1), as.double(x2), as.double(f1), as.double(f2),
             as.double(d1), as.double(d2), as.integer(ne), as.double(xe),
             fe = double(length(xe)), nxt = c(99L, 99L), ierr = 99L)
  out[c("fe", "nxt", "ierr")]
}

dpchdf <- function(x, s, k = length(x)) {
  out <- drv("drv_dpchdf", as.integer(k), as.double(x), s = as.double(s), ierr = 99L,
             value = 0)
  out[c("value", "s", "ierr")]
}

xermsg <- function(librar, subrou, messg, nerr = 1L, level = 1L) {
  drv("drv_xermsg", librar, subrou, messg, as.integer(nerr), as.integer(level))
}

# ---- reference transcription -----------------------------------------------

ref_dpchdf <- function(x, s) {
  k <- length(x)
  for (j in seq_len(k - 2) + 1) {
    for (i in seq_len(k - j)) s[i] <- (s[i + 1] - s[i]) / (x[i + j] - x[i])
  }
  v <- s[1]
  for (i in seq_len(k - 2) + 1) v <- s[i] + v * (x[k] - x[i])
  list(value = v, s = s)
}

ref_dpchsp <- function(ic, vc, x, f) {
  n <- length(x)
  ibeg <- ic[1]
  iend <- ic[2]
  h <- c(NA, diff(x))              # WK(1, J)
  s <- c(NA, diff(f) / h[-1])      # WK(2, J)
  d <- numeric(n)
  if (ibeg > n) ibeg <- 0
  if (iend > n) iend <- 0
  if (ibeg %in% 1:2) d[1] <- vc[1]
  if (ibeg %in% 3:4) {
    k <- ibeg
    d[1] <- ref_dpchdf(x[k:1], s[k:2])$value
    ibeg <- 1
  }
  if (iend %in% 1:2) d[n] <- vc[2]
  if (iend %in% 3:4) {
    k <- iend
    d[n] <- ref_dpchdf(x[(n - k + 1):n], s[(n - k + 2):n])$value
    iend <- 1
  }
  if (ibeg == 0 && n == 2) {
    s[1] <- 1; h[1] <- 1; d[1] <- 2 * s[2]
  } else if (ibeg == 0) {
    s[1] <- h[3]; h[1] <- h[2] + h[3]
    d[1] <- ((((h[2] + 2 * h[1]) * s[2]) * h[3]) + (h[2] * h[2]) * s[3]) / h[1]
  } else if (ibeg == 1) {
    s[1] <- 1; h[1] <- 0
  } else {
    s[1] <- 2; h[1] <- 1; d[1] <- 3 * s[2] - (0.5 * h[2]) * d[1]
  }
  for (j in seq_len(n - 2) + 1) {
    g <- -(h[j + 1] / s[j - 1])
    d[j] <- g * d[j - 1] + 3 * (h[j] * s[j + 1] + h[j + 1] * s[j])
    s[j] <- g * h[j - 1] + 2 * (h[j] + h[j + 1])
  }
  finish <- TRUE
  if (iend == 1) {
    finish <- FALSE
  } else if (iend == 0 && n == 2 && ibeg == 0) {
    d[2] <- s[2]; finish <- FALSE
  } else if (iend == 0 && (n == 2 || (n == 3 && ibeg == 0))) {
    d[n] <- 2 * s[n]; s[n] <- 1; g <- -(1 / s[n - 1])
  } else if (iend == 0) {
    g <- h[n - 1] + h[n]
    d[n] <- ((((h[n] + 2 * g) * s[n]) * h[n - 1]) +
               ((h[n] * h[n]) * (f[n - 1] - f[n - 2])) / h[n - 1]) / g
    g <- -(g / s[n - 1]); s[n] <- h[n - 1]
  } else {
    d[n] <- 3 * s[n] + (0.5 * h[n]) * d[n]; s[n] <- 2; g <- -(1 / s[n - 1])
  }
  if (finish) {
    s[n] <- g * h[n - 1] + s[n]
    d[n] <- (g * d[n - 1] + d[n]) / s[n]
  }
  for (j in rev(seq_len(n - 1))) d[j] <- (d[j] - h[j] * d[j + 1]) / s[j]
  d
}

ref_dchfev <- function(x1, x2, f1, f2, d1, d2, xe) {
  h <- x2 - x1
  xmi <- if (isTRUE(h < 0)) h else 0
  xma <- if (isTRUE(0 > h)) 0 else h
  delta <- (f2 - f1) / h
  del1 <- (d1 - delta) / h
  del2 <- (d2 - delta) / h
  c2 <- -((del1 + del1) + del2)
  c3 <- (del1 + del2) / h
  t <- xe - x1
  list(fe = f1 + t * (d1 + t * (c2 + t * c3)),
       nxt = c(sum(t < xmi, na.rm = TRUE), sum(t > xma, na.rm = TRUE)))
}

# The search with its back-ups and per-run counts, written with vector
# lookups where the routine scans.
ref_dpchfe <- function(x, f, d, xe) {
  n <- length(x)
  ne <- length(xe)
  fe <- numeric(ne)
  ierr <- 0
  jfirst <- 1
  ir <- 2
  first_index <- function(cond, none) if (any(cond, na.rm = TRUE)) which(cond)[1] else none
  # First J >= from with XE(J) >= X(IR), looked for in growing chunks: the
  # next point is usually close.
  first_at_or_right <- function(from, bound) {
    len <- 16
    while (from <= ne) {
      to <- min(ne, from + len - 1)
      hit <- which(xe[from:to] >= bound)
      if (length(hit) > 0) return(from - 1 + hit[1])
      from <- to + 1
      len <- 4 * len
    }
    ne + 1
  }
  while (jfirst <= ne) {
    # Intervals that would get no point are passed over in one step.
    if (ir < n && isTRUE(xe[jfirst] >= x[ir])) {
      ahead <- which(!(xe[jfirst] >= x[ir:n]))
      ir <- if (length(ahead) > 0) ir - 1 + ahead[1] else n
    }
    j <- if (ir == n) ne + 1 else first_at_or_right(jfirst, x[ir])
    if (j > jfirst) {
      run <- jfirst:(j - 1)
      r <- ref_dchfev(x[ir - 1], x[ir], f[ir - 1], f[ir], d[ir - 1], d[ir], xe[run])
      fe[run] <- r$fe
      if (r$nxt[2] > 0) {
        stopifnot(ir == n)
        ierr <- ierr + r$nxt[2]
      }
      if (r$nxt[1] > 0) {
        if (ir == 2) {
          ierr <- ierr + r$nxt[1]
        } else {
          j <- run[first_index(xe[run] < x[ir - 1], stop("inconsistent counts"))]
          i <- first_index(xe[j] < x[seq_len(ir - 1)], ir)
          ir <- max(1, i - 1)
        }
      }
      jfirst <- j
    }
    ir <- ir + 1
    if (ir > n) break
  }
  list(fe = fe, ierr = as.integer(ierr))
}

ref_slatecspline <- function(x, f, xe) {
  ref_dpchfe(x, f, ref_dpchsp(c(0, 0), c(0, 0), x, f), xe)
}

# ---- independent not-a-knot spline -----------------------------------------

# Second derivatives M at the knots from continuity of the first derivative
# and, at both ends, of the third derivative across X(2) and X(N-1), solved
# densely; the line and the parabola through 2 and 3 points directly. Points
# outside are evaluated on the first or last piece.
notaknot <- function(x, f, xe) {
  n <- length(x)
  if (n == 2) return(f[1] + (xe - x[1]) * (f[2] - f[1]) / (x[2] - x[1]))
  if (n == 3) {
    basis <- sapply(1:3, function(i) {
      o <- x[-i]
      (xe - o[1]) * (xe - o[2]) / ((x[i] - o[1]) * (x[i] - o[2]))
    })
    return(as.vector(matrix(basis, ncol = 3) %*% f))
  }
  h <- diff(x)
  a <- matrix(0, n, n)
  rhs <- numeric(n)
  for (j in 2:(n - 1)) {
    a[j, j + (-1:1)] <- c(h[j - 1], 2 * (h[j - 1] + h[j]), h[j])
    rhs[j] <- 6 * ((f[j + 1] - f[j]) / h[j] - (f[j] - f[j - 1]) / h[j - 1])
  }
  a[1, 1:3] <- c(-1 / h[1], 1 / h[1] + 1 / h[2], -1 / h[2])
  a[n, (n - 2):n] <- c(-1 / h[n - 2], 1 / h[n - 2] + 1 / h[n - 1], -1 / h[n - 1])
  m <- solve(a, rhs)
  i <- pmin(pmax(findInterval(xe, x), 1), n - 1)
  hi <- h[i]
  left <- x[i + 1] - xe
  right <- xe - x[i]
  m[i] * left^3 / (6 * hi) + m[i + 1] * right^3 / (6 * hi) +
    (f[i] / hi - m[i] * hi / 6) * left + (f[i + 1] / hi - m[i + 1] * hi / 6) * right
}
