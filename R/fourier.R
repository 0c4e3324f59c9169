# The analytic signal by the discrete Fourier transform: the transform
# behind the Hilbert functions and the time-varying filter.

# The analytic signal z of e, taken as one period of a periodic signal, and
# its derivative z' (per sample): the spectrum keeps its mean and Nyquist bin,
# doubles the positive frequencies and drops the negative ones; the
# derivative multiplies each bin by i times its angular frequency, the
# Nyquist bin, whose derivative is not defined, by 0. Real-input transforms
# of any length, natively.
analytic_circle <- function(e) .Call(C_analytic_circle, as.double(e))
