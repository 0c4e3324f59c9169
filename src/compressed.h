// Checks of compressed sparse structures handed in from R: the slots of a
// compressed-column matrix and the normal-system list. They run before any
// element is used as an index, so that a malformed structure ends in an R
// error rather than an access outside an array; they are linear in the size
// of the structure, cheap next to the work that follows.
#ifndef MORVIK_COMPRESSED_H
#define MORVIK_COMPRESSED_H

#include <Rcpp.h>

// How the parts of a compressed structure are named in its error messages.
struct StructureNames {
  const char *owner, *pointers, *lengths, *end, *index;
};

// A compressed structure with at least one pointer: the pointers must start
// at 0, never decrease and end at the number of stored entries (one index and
// one value each), and every index must lie in [0, bound).
inline void check_compressed(const Rcpp::IntegerVector &pointers,
                             const Rcpp::IntegerVector &indices, R_xlen_t stored,
                             R_xlen_t bound, const StructureNames &names) {
  if (indices.size() != stored) Rcpp::stop("%s: %s differ in length", names.owner, names.lengths);
  const int *p = pointers.begin();
  const R_xlen_t last = pointers.size() - 1;
  bool ordered = p[0] == 0 && p[last] == stored;
  for (R_xlen_t k = 0; ordered && k < last; ++k) ordered = p[k] <= p[k + 1];
  if (!ordered)
    Rcpp::stop("%s: %s must start at 0, never decrease and end at %s", names.owner,
               names.pointers, names.end);
  const int *index = indices.begin();
  for (R_xlen_t k = 0; k < stored; ++k)
    if (index[k] < 0 || index[k] >= bound)
      Rcpp::stop("%s: %s index outside the matrix", names.owner, names.index);
}

#endif
