// The trials of the noise-assisted ensembles on the native threads of
// pool.h: EEMD's trials, and the trials of one stage of CEEMDAN. A job runs
// blocks of consecutive trials; each block is summed in trial order and the
// blocks in block order, so that the sums have the same bits on any number
// of threads, and the same as a job per block whose sums are added in block
// order (as the R layer does when the blocks run on workers elsewhere).
// Trial i draws its noise from its own L'Ecuyer-CMRG stream (streams.h).
#ifndef MORVIK_ENSEMBLE_H
#define MORVIK_ENSEMBLE_H

#include <Rinternals.h>

extern "C" {
// .Call entries; each returns a job (pool.h) whose result job_result() gives.
//
// eemd_trials(signal, settings, streams, blocks): trial i sifts the signal
// plus `amplitude` times the normal deviates of its stream (negated for the
// even trial of a complementary pair, which shares the odd one's stream)
// into exactly `modes` modes. settings: list(amplitude, complementary,
// modes, threads, sifting), sifting as for sift_engine_new. streams: the
// .Random.seed values of the draws from that of the first trial on; blocks:
// a list of integer vectors of consecutive trial numbers. Result:
// list(imf, residue, tally = list(found, sifts, stops)), the sums of the
// trials' modes and residues, and per mode the trials that had it, their
// sifts and a modes x 3 count of their stop codes.
SEXP eemd_trials(SEXP signal, SEXP settings, SEXP streams, SEXP blocks);

// ceemdan_trials(base, settings, streams, blocks, noise): at stage k, trial
// i takes the k-th mode of its noise, E_k(w_i): the first mode of the noise's
// residue after k - 1 modes where that residue is at hand, else sifted from
// the stream; and sifts the local mean of base + a E_k(w_i), with a = scale
// (at the first stage scale / sd(E_1(w_i))). noise: NULL (nothing kept); a
// noise store (noise_store_new()), from which each trial takes its residue
// when the store has it ready for stage k, and into which it puts the one for
// the next stage; or a list, per trial, of NULL or the residue for stage k,
// the residues for the next stage then coming back in the result's `noise`.
// settings: list(scale, stage, last, threads, sifting). Result:
// list(local.mean, amplitude, had.mode, tally, noise), the sums of the local
// means and of the amplitudes, the number of trials whose noise had the k-th
// mode, and the tally (as for EEMD, over `last` modes) of the local means'
// sifting.
SEXP ceemdan_trials(SEXP base, SEXP settings, SEXP streams, SEXP blocks, SEXP noise);

// noise_store_new(): an empty store of noise residues (an external pointer).
SEXP noise_store_new();

// eemd_means(sums, residue_sum, signal, settings): EEMD's modes and residue
// from the trials' sums, in one pass and with the R layer's arithmetic: mode
// k is column k of the n x modes matrix sums divided by divisors[k], the
// residue residue_sum / trials, the completeness max(0, |signal -
// rowSums(modes) - residue|) (the rows summed in long double, column by
// column, as rowSums() sums them), and the modes and the residue then times
// 2^unit. settings: list(divisors, trials, unit). sums is divided in place
// unless another reference holds it. Result: list(imf, residue,
// completeness, finite), finite whether every value of imf and residue is.
SEXP eemd_means(SEXP sums, SEXP residue_sum, SEXP signal, SEXP settings);
}

#endif
