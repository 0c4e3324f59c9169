// Normal equations of a sparse least-squares fit, and their solution by
// sparse LU factorisation through SuperLU.
//
// tvfNormalSystem forms G = basisT * basis and basis' * signal from two
// compressed-column matrices; tvfSuperLU solves the list it returns. Both
// check the sparse structure they are given before touching any element, so
// that malformed input ends in an R error rather than an access outside an
// array: these checks are linear in the size of the input, cheap next to the
// product or the factorisation.

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <csetjmp>
#include <cstdlib>
#include <vector>

#include <dlfcn.h>
#include <slu_ddefs.h>

#include "tvf.h"

namespace {

// Allocates an R vector; an allocation failure becomes a C++ exception, so the
// C++ containers of the caller are released on the way out.
SEXP alloc_vector(SEXPTYPE type, R_xlen_t length) {
  struct Request { SEXPTYPE type; R_xlen_t length; } request = {type, length};
  return Rcpp::unwindProtect(
      [](void *data) -> SEXP {
        const Request *r = static_cast<const Request *>(data);
        return Rf_allocVector(r->type, r->length);
      },
      &request);
}

// ---- compressed-column input -----------------------------------------------

struct CompressedColumns {
  Rcpp::IntegerVector p, i;
  Rcpp::NumericVector x;
};

CompressedColumns read_slots(const Rcpp::S4 &matrix) {
  CompressedColumns m;
  m.p = matrix.slot("p");
  m.i = matrix.slot("i");
  m.x = matrix.slot("x");
  return m;
}

// How the parts of a compressed structure are named in its error messages.
struct StructureNames {
  const char *owner, *pointers, *lengths, *end, *index;
};

// A compressed structure with at least one pointer: the pointers must start
// at 0, never decrease and end at the number of stored entries (one index and
// one value each), and every index must lie in [0, bound).
void check_compressed(const Rcpp::IntegerVector &pointers, const Rcpp::IntegerVector &indices,
                      R_xlen_t stored, R_xlen_t bound, const StructureNames &names) {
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

void check_structure(const CompressedColumns &m, R_xlen_t rows, const char *name) {
  if (m.p.size() == 0) Rcpp::stop("%s: slot p is empty", name);
  check_compressed(m.p, m.i, m.x.size(), rows, {name, "slot p", "slots i and x", "length(i)", "row"});
}

}  // namespace

// ---- normal system -----------------------------------------------------------

Rcpp::List tvfNormalSystem(Rcpp::S4 basisT, Rcpp::S4 basis, Rcpp::NumericVector signal) {
  const CompressedColumns bt = read_slots(basisT);
  const CompressedColumns b = read_slots(basis);
  const R_xlen_t n = bt.p.size() - 1;
  if (signal.size() != n) Rcpp::stop("signal and basis dimensions differ");
  check_structure(b, n, "basis");
  if (b.p.size() - 1 > INT_MAX) Rcpp::stop("Gram matrix exceeds 32-bit sparse index capacity");
  const int m = static_cast<int>(b.p.size() - 1);
  check_structure(bt, m, "basisT");

  Rcpp::NumericVector rhs(alloc_vector(REALSXP, m));
  Rcpp::IntegerVector p(alloc_vector(INTSXP, static_cast<R_xlen_t>(m) + 1));
  std::fill(rhs.begin(), rhs.end(), 0.0);
  std::fill(p.begin(), p.end(), 0);
  Rcpp::IntegerVector j;
  Rcpp::NumericVector x;
  {
    std::vector<int> mark(m, -1);
    std::vector<double> accumulator(m, 0.0);
    std::vector<int> touched, rows;
    std::vector<double> values;
    const int *bt_p = bt.p.begin(), *bt_i = bt.i.begin(), *b_p = b.p.begin(), *b_i = b.i.begin();
    const double *bt_x = bt.x.begin(), *b_x = b.x.begin(), *y = signal.begin();
    for (int c = 0; c < m; ++c) {
      double v = 0.0;
      touched.clear();
      for (int k = b_p[c]; k < b_p[c + 1]; ++k) {
        const int w = b_i[k];
        const double bv = b_x[k];
        if (y[w] != 0.0) v = std::fma(bv, y[w], v);
        for (int l = bt_p[w]; l < bt_p[w + 1]; ++l) {
          const int r = bt_i[l];
          if (mark[r] != c) {
            mark[r] = c;
            touched.push_back(r);
            accumulator[r] = 0.0;
          }
          accumulator[r] = std::fma(bt_x[l], bv, accumulator[r]);
        }
      }
      rhs[c] = v;
      std::sort(touched.begin(), touched.end());
      for (const int r : touched) {
        if (accumulator[r] != 0.0) {
          rows.push_back(r);
          values.push_back(accumulator[r]);
        }
      }
      if (values.size() > static_cast<std::size_t>(INT_MAX))
        Rcpp::stop("Gram matrix exceeds 32-bit sparse index capacity");
      p[c + 1] = static_cast<int>(values.size());
    }
    j = alloc_vector(INTSXP, static_cast<R_xlen_t>(rows.size()));
    std::copy(rows.begin(), rows.end(), j.begin());
    x = alloc_vector(REALSXP, static_cast<R_xlen_t>(values.size()));
    std::copy(values.begin(), values.end(), x.begin());
  }
  return Rcpp::List::create(Rcpp::Named("p") = p, Rcpp::Named("j") = j,
                            Rcpp::Named("x") = x, Rcpp::Named("rhs") = rhs);
}

// ---- SuperLU set up for R ----------------------------------------------------
//
// SuperLU takes all its memory through superlu_malloc and superlu_free, ends
// the process through superlu_abort_and_exit when an allocation fails,
// reports an illegal argument through input_error, and chooses each pivot in
// dpivotL. This library defines these itself, with default visibility so that
// they take the place of SuperLU's own in its shared library:
//  - every block SuperLU allocates is kept on a list, so that when a solve is
//    left half way (an R error, or the first zero pivot below), the blocks
//    SuperLU still holds can be released;
//  - every block is handed out zero-filled: on a zero pivot, SuperLU 5.3
//    takes a row index from a slot of its index array that it never wrote
//    and stores into its row permutation at that index. Zeroed, the slot
//    names row 0, inside the permutation; left as it was, it can point
//    anywhere (under valgrind the store lands outside the process's memory);
//  - the abort raises an R error with SuperLU's message;
//  - input_error writes its message on R's console;
//  - dpivotL calls SuperLU's own and ends the factorisation at the first
//    zero pivot. SuperLU would go on with the row permutation the store above
//    has spoilt, and then hands BLAS negative dimensions or worse; the status
//    it reports is that first zero pivot's column all the same.

namespace {

// Header in front of each block handed to SuperLU; its size keeps the block
// aligned as malloc aligns.
union BlockHeader {
  struct {
    BlockHeader *prev, *next;
  } link;
  std::max_align_t align;
};

// Blocks SuperLU holds; empty between calls.
BlockHeader superlu_blocks = {{&superlu_blocks, &superlu_blocks}};

void release_superlu_blocks() {
  while (superlu_blocks.link.next != &superlu_blocks) {
    BlockHeader *block = superlu_blocks.link.next;
    superlu_blocks.link.next = block->link.next;
    std::free(block);
  }
  superlu_blocks.link.prev = &superlu_blocks;
}

// Where a factorisation resumes at its first zero pivot; set only while one
// runs.
std::jmp_buf *zero_pivot_exit = nullptr;
int zero_pivot_status = 0;

using PivotRoutine = int (*)(int, double, int *, int *, int *, int *, int *, GlobalLU_t *,
                             SuperLUStat_t *);

}  // namespace

extern "C" {

attribute_visible void *superlu_malloc(size_t size) {
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  BlockHeader *block = static_cast<BlockHeader *>(std::calloc(1, sizeof(BlockHeader) + size));
  if (block == nullptr) return nullptr;
  block->link.prev = &superlu_blocks;
  block->link.next = superlu_blocks.link.next;
  superlu_blocks.link.next->link.prev = block;
  superlu_blocks.link.next = block;
  return block + 1;
}

attribute_visible void superlu_free(void *addr) {
  if (addr == nullptr) return;
  BlockHeader *block = static_cast<BlockHeader *>(addr) - 1;
  block->link.prev->link.next = block->link.next;
  block->link.next->link.prev = block->link.prev;
  std::free(block);
}

attribute_visible void superlu_abort_and_exit(char *msg) { Rf_error("%s", msg); }

attribute_visible int input_error(char *srname, int *info) {
  REprintf("** On entry to %6s, parameter number %2d had an illegal value\n", srname, *info);
  return 0;
}

attribute_visible int dpivotL(const int jcol, const double u, int *usepr, int *perm_r,
                              int *iperm_r, int *iperm_c, int *pivrow, GlobalLU_t *Glu,
                              SuperLUStat_t *stat) {
  static const PivotRoutine superlu_pivot =
      reinterpret_cast<PivotRoutine>(dlsym(RTLD_NEXT, "dpivotL"));
  if (superlu_pivot == nullptr) Rf_error("SuperLU's dpivotL was not found");
  const int status = superlu_pivot(jcol, u, usepr, perm_r, iperm_r, iperm_c, pivrow, Glu, stat);
  if (status != 0 && zero_pivot_exit != nullptr) {
    zero_pivot_status = status;
    std::longjmp(*zero_pivot_exit, 1);
  }
  return status;
}

}  // extern "C"

// ---- sparse solve --------------------------------------------------------------

namespace {

struct Factorisation {
  SuperMatrix *A, *L, *U, *B;
  int *perm_c, *perm_r;
  int info;
};

// The SuperLU calls of one solve. Runs under R's unwind protection, as the
// abort routine (or BLAS's error routine) may leave it by an R error; it holds
// nothing of its own.
SEXP factor_and_solve(void *data) {
  Factorisation *f = static_cast<Factorisation *>(data);
  superlu_options_t options;
  SuperLUStat_t stat;
  std::jmp_buf zero_pivot;
  set_default_options(&options);
  StatInit(&stat);
  if (setjmp(zero_pivot) == 0) {
    zero_pivot_exit = &zero_pivot;
    dgssv(&options, f->A, f->perm_c, f->perm_r, f->L, f->U, f->B, &stat, &f->info);
  } else {
    f->info = zero_pivot_status;
  }
  zero_pivot_exit = nullptr;
  StatFree(&stat);
  if (f->L->Store != nullptr) Destroy_SuperNode_Matrix(f->L);
  if (f->U->Store != nullptr) Destroy_CompCol_Matrix(f->U);
  return R_NilValue;
}

// Releases whatever SuperLU still holds when a solve is left early.
struct SuperLUBlocksGuard {
  SuperLUBlocksGuard() = default;
  SuperLUBlocksGuard(const SuperLUBlocksGuard &) = delete;
  SuperLUBlocksGuard &operator=(const SuperLUBlocksGuard &) = delete;
  ~SuperLUBlocksGuard() {
    zero_pivot_exit = nullptr;
    release_superlu_blocks();
  }
};

}  // namespace

Rcpp::NumericVector tvfSuperLU(Rcpp::List system) {
  const Rcpp::IntegerVector p = system["p"];
  const Rcpp::IntegerVector j = system["j"];
  const Rcpp::NumericVector x = system["x"];
  const Rcpp::NumericVector rhs = system["rhs"];
  Rcpp::NumericVector result(Rcpp::unwindProtect(
      [](void *data) -> SEXP { return Rf_duplicate(static_cast<SEXP>(data)); },
      static_cast<void *>(static_cast<SEXP>(rhs))));

  // The matrix is read by rows: p holds the row pointers, j the columns.
  if (rhs.size() > INT_MAX || x.size() > INT_MAX)
    Rcpp::stop("normal system exceeds 32-bit sparse index capacity");
  const int n = static_cast<int>(rhs.size());
  const int nnz = static_cast<int>(x.size());
  if (p.size() != static_cast<R_xlen_t>(n) + 1)
    Rcpp::stop("normal system: length(p) must be length(rhs) + 1");
  check_compressed(p, j, nnz, n, {"normal system", "p", "j and x", "length(x)", "column"});

  // The empty system has the empty solution.
  if (n == 0) return result;
  // No stored entry: U(1, 1) is zero. SuperLU is not trusted with this matrix.
  if (nnz == 0) Rcpp::stop("SuperLU dgssv returned info=%d", 1);

  std::vector<int> perm_c(n, 0), perm_r(n, 0);
  NRformat a_store = {nnz, const_cast<double *>(x.begin()), const_cast<int *>(j.begin()),
                      const_cast<int *>(p.begin())};
  DNformat b_store = {n, result.begin()};
  SuperMatrix A = {SLU_NR, SLU_D, SLU_GE, n, n, &a_store};
  SuperMatrix B = {SLU_DN, SLU_D, SLU_GE, n, 1, &b_store};
  SuperMatrix L = {}, U = {};
  Factorisation f = {&A, &L, &U, &B, perm_c.data(), perm_r.data(), 0};
  {
    const SuperLUBlocksGuard guard;
    Rcpp::unwindProtect(factor_and_solve, &f);
  }
  if (f.info != 0) Rcpp::stop("SuperLU dgssv returned info=%d", f.info);
  return result;
}
