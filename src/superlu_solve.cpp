// Solution of the normal system by sparse LU factorisation through SuperLU.
//
// SuperLU is driven step by step, as its simple driver dgssv runs it with
// default options: the COLAMD column ordering, the column elimination tree,
// the factorisation of the transpose of the row-compressed matrix, and the
// transposed solve. These are the routines and options that dgssv uses, so
// the results are the same. What differs keeps the process safe whatever
// copy of SuperLU is loaded, in whatever order and however its symbols are
// bound, for no SuperLU routine is replaced and nothing global is changed:
//
//  - Structural singularity. SuperLU's pivot search, for a column without
//    any candidate row, reads a row index past the column's row list and
//    stores into the row permutation at that index; the factorisation then
//    goes on with a spoilt permutation. A column can lack candidates only if
//    the matrix is structurally singular (no perfect matching of rows and
//    columns: an empty row, an empty column, and the like). Such a matrix
//    gets explicitly stored zeros that complete a matching before SuperLU
//    sees it: it is as singular as before, but every column keeps a
//    candidate, so SuperLU reports its first zero pivot as its status and
//    stays within its arrays.
//  - Memory. SuperLU ends the process when one of its own allocations of
//    index maps and work vectors fails (a failed allocation for the factors
//    it reports as its status). Before SuperLU is entered, as much memory as
//    it takes at the start, its first estimate of the factors included, is
//    allocated and released again, so that a shortage ends in an R error
//    here instead.
//  - Verification. At first use, two small systems check that the loaded
//    SuperLU solves and reports zero pivots as this build expects, and after
//    every factorisation the permutations are checked before they are used
//    to index the right-hand side.

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include <slu_ddefs.h>

#include "compressed.h"
#include "entry.h"
#include "sparse_solve.h"

static_assert(sizeof(int_t) == sizeof(int), "SuperLU must be built with 32-bit indices");

namespace {

// A square matrix in compressed-row form: row r holds the entries p[r] to
// p[r + 1] - 1 of j (columns) and x (values). Only read.
struct RowCompressed {
  int n, nnz;
  const int *p, *j;
  const double *x;
};

// ---- structural singularity ---------------------------------------------------

// Rows and columns that a maximum matching of the matrix's pattern leaves
// unmatched, paired in order; empty when the matrix is structurally
// nonsingular. Hopcroft and Karp's algorithm, O(nnz * sqrt(n)), after a check
// of the stored diagonal, which settles the normal systems of fits at once.
std::vector<std::pair<int, int>> unmatched_pairs(const RowCompressed &a) {
  const int n = a.n;
  bool full_diagonal = true;
  for (int r = 0; r < n && full_diagonal; ++r)
    full_diagonal = std::find(a.j + a.p[r], a.j + a.p[r + 1], r) != a.j + a.p[r + 1];
  if (full_diagonal) return {};

  std::vector<int> row_match(n, -1), col_match(n, -1);
  for (int r = 0; r < n; ++r)
    for (int k = a.p[r]; k < a.p[r + 1]; ++k)
      if (col_match[a.j[k]] < 0) {
        row_match[r] = a.j[k];
        col_match[a.j[k]] = r;
        break;
      }

  const int unreached = INT_MAX;
  std::vector<int> level(n), next(n), queue(n), path;
  for (;;) {
    // Breadth-first layers of rows, from the unmatched rows along matched
    // columns; stop when no unmatched column can be reached.
    int head = 0, tail = 0;
    for (int r = 0; r < n; ++r) {
      level[r] = row_match[r] < 0 ? 0 : unreached;
      if (row_match[r] < 0) queue[tail++] = r;
    }
    bool reachable = false;
    while (head < tail) {
      const int r = queue[head++];
      for (int k = a.p[r]; k < a.p[r + 1]; ++k) {
        const int owner = col_match[a.j[k]];
        if (owner < 0) {
          reachable = true;
        } else if (level[owner] == unreached) {
          level[owner] = level[r] + 1;
          queue[tail++] = owner;
        }
      }
    }
    if (!reachable) break;
    // Augmenting paths down the layers, depth first without recursion;
    // next[r] is the entry of row r to try next.
    std::copy(a.p, a.p + n, next.begin());
    for (int start = 0; start < n; ++start) {
      if (row_match[start] >= 0 || level[start] != 0) continue;
      path.assign(1, start);
      while (!path.empty()) {
        const int r = path.back();
        bool deeper = false, free_column = false;
        for (; next[r] < a.p[r + 1]; ++next[r]) {
          const int owner = col_match[a.j[next[r]]];
          if (owner < 0) {
            free_column = true;
            break;
          }
          if (level[owner] == level[r] + 1) {
            deeper = true;
            path.push_back(owner);
            break;
          }
        }
        if (deeper) continue;
        if (free_column) {
          for (const int row : path) {
            row_match[row] = a.j[next[row]];
            col_match[row_match[row]] = row;
          }
          break;
        }
        level[r] = unreached;
        path.pop_back();
        if (!path.empty()) ++next[path.back()];
      }
    }
  }

  std::vector<std::pair<int, int>> pairs;
  int c = 0;
  for (int r = 0; r < n; ++r) {
    if (row_match[r] >= 0) continue;
    while (col_match[c] >= 0) ++c;
    pairs.emplace_back(r, c++);
  }
  return pairs;
}

// The matrix with a stored zero at each pair, at the end of the pair's row.
// None of the pairs is stored already, or the matching would not be maximum.
struct CompletedMatrix {
  std::vector<int> p, j;
  std::vector<double> x;
};

CompletedMatrix complete_matching(const RowCompressed &a,
                                  const std::vector<std::pair<int, int>> &pairs) {
  if (static_cast<std::size_t>(INT_MAX - a.nnz) < pairs.size())
    Rcpp::stop("normal system exceeds 32-bit sparse index capacity");
  CompletedMatrix m;
  m.p.resize(static_cast<std::size_t>(a.n) + 1);
  m.j.reserve(a.nnz + pairs.size());
  m.x.reserve(a.nnz + pairs.size());
  auto pair = pairs.begin();
  m.p[0] = 0;
  for (int r = 0; r < a.n; ++r) {
    m.j.insert(m.j.end(), a.j + a.p[r], a.j + a.p[r + 1]);
    m.x.insert(m.x.end(), a.x + a.p[r], a.x + a.p[r + 1]);
    if (pair != pairs.end() && pair->first == r) {
      m.j.push_back(pair->second);
      m.x.push_back(0.0);
      ++pair;
    }
    m.p[r + 1] = static_cast<int>(m.j.size());
  }
  return m;
}

// ---- memory -------------------------------------------------------------------

// Through a volatile pointer, so that the compiler cannot drop an allocation
// that is released unused.
void *(*volatile allocate_block)(std::size_t) = std::malloc;

// An upper bound of what SuperLU allocates for itself on the way through one
// solve: the column ordering's work space (some 2.2 nnz + 7 n integers), the
// elimination tree and its postorder, the column pointers of the permuted
// matrix, the factorisation's index maps, the solve's and the condition
// estimate's work vectors, and the statistics.
double superlu_own_bytes(double n, double nnz) {
  return (3 * nnz + 40 * n) * sizeof(int) + 8 * n * sizeof(double) + 65536;
}

// Fails with an R error unless `bytes` can be allocated now.
void ensure_available(double bytes) {
  void *block = bytes < static_cast<double>(SIZE_MAX)
                    ? allocate_block(static_cast<std::size_t>(bytes))
                    : nullptr;
  if (block == nullptr) Rcpp::stop("sparse solve: not enough memory for SuperLU");
  std::free(block);
}

// SuperLU's first estimate of the memory of the factors of a matrix of
// order n with nnz entries, which it allocates at the start: the index maps,
// the L and U arrays at its expected fill, and the factorisation's work
// arrays.
double factor_bytes(double n, double nnz) {
  const double fill = sp_ienv(6), panel = sp_ienv(1), maxsuper = sp_ienv(3), rowblk = sp_ienv(4);
  const double ints = 5 * (n + 1) + std::max(1.0, fill / 4) * nnz + fill * nnz +
                      (2 * panel + 3 + NO_MARKER) * n + n;
  const double doubles = 2 * fill * nnz + n * panel + std::max(n, (maxsuper + rowblk) * panel);
  return ints * sizeof(int_t) + doubles * sizeof(double);
}

// ---- factorisation -----------------------------------------------------------

// SuperLU's state in one solve; the destructor releases whatever has been
// made, on every path out.
struct SuperLUState {
  superlu_options_t options;
  SuperLUStat_t stat;
  SuperMatrix permuted = {}, L = {}, U = {};
  GlobalLU_t glu = {};
  bool stat_ready = false, permuted_ready = false;

  SuperLUState() = default;
  SuperLUState(const SuperLUState &) = delete;
  SuperLUState &operator=(const SuperLUState &) = delete;
  ~SuperLUState() {
    if (L.Store != nullptr) Destroy_SuperNode_Matrix(&L);
    if (U.Store != nullptr) Destroy_CompCol_Matrix(&U);
    if (permuted_ready) Destroy_CompCol_Permuted(&permuted);
    if (stat_ready) StatFree(&stat);
  }
};

// Runs SuperLU calls under R's unwind protection: should one of them raise an
// R error (BLAS's error routine does), it leaves as a C++ exception and the
// state above is released.
void superlu_calls(const std::function<void()> &calls) {
  Rcpp::unwindProtect([&calls]() -> SEXP {
    calls();
    return R_NilValue;
  });
}

// True when perm holds each of 0, ..., n - 1 once.
bool is_permutation(const std::vector<int> &perm) {
  std::vector<char> seen(perm.size(), 0);
  for (const int k : perm) {
    if (k < 0 || static_cast<std::size_t>(k) >= perm.size() || seen[k]) return false;
    seen[k] = 1;
  }
  return true;
}

// Factors the matrix and, when that succeeds, overwrites b with the solution
// of A x = b; returns SuperLU's status. With `rcond`, also estimates the
// reciprocal condition number of A in the 1-norm of its transpose, the
// matrix that SuperLU factors.
int lu_solve(const RowCompressed &a, double *b, double *rcond) {
  const int n = a.n;
  std::vector<int> perm_c(n, 0), perm_r(n, 0), etree(n, 0);
  NCformat a_store = {a.nnz, const_cast<double *>(a.x), const_cast<int *>(a.j),
                      const_cast<int *>(a.p)};
  SuperMatrix transposed = {SLU_NC, SLU_D, SLU_GE, n, n, &a_store};
  DNformat b_store = {n, b};
  SuperMatrix rhs = {SLU_DN, SLU_D, SLU_GE, n, 1, &b_store};
  SuperLUState s;
  int info = 0;

  ensure_available(superlu_own_bytes(n, a.nnz) + factor_bytes(n, a.nnz));
  superlu_calls([&] {
    set_default_options(&s.options);
    StatInit(&s.stat);
    s.stat_ready = true;
    get_perm_c(s.options.ColPerm, &transposed, perm_c.data());
    sp_preorder(&s.options, &transposed, perm_c.data(), etree.data(), &s.permuted);
    s.permuted_ready = true;
  });
  if (!is_permutation(perm_c))
    Rcpp::stop("sparse solve: SuperLU returned an invalid column order");
  superlu_calls([&] {
    dgstrf(&s.options, &s.permuted, sp_ienv(2), sp_ienv(1), etree.data(), nullptr, 0,
           perm_c.data(), perm_r.data(), &s.L, &s.U, &s.glu, &s.stat, &info);
  });
  if (info != 0) return info;
  if (!is_permutation(perm_r))
    Rcpp::stop("sparse solve: SuperLU returned an invalid row permutation");

  superlu_calls([&] {
    dgstrs(TRANS, &s.L, &s.U, perm_c.data(), perm_r.data(), &rhs, &s.stat, &info);
  });
  if (info != 0 || rcond == nullptr) return info;
  double norm = 0.0;
  for (int r = 0; r < n; ++r) {
    double sum = 0.0;
    for (int k = a.p[r]; k < a.p[r + 1]; ++k) sum += std::fabs(a.x[k]);
    norm = std::max(norm, sum);
  }
  char one_norm[] = "1";
  superlu_calls([&] { dgscon(one_norm, &s.L, &s.U, norm, rcond, &s.stat, &info); });
  return info;
}

// ---- first use ---------------------------------------------------------------------

// Whether the loaded SuperLU has solved two small systems as expected: the
// exchange matrix (no pivot on the diagonal) and a matrix of ones, whose
// second pivot is exactly zero.
enum class Verification { pending, passed, failed };
Verification superlu_verification = Verification::pending;

void verify_superlu() {
  if (superlu_verification == Verification::passed) return;
  if (superlu_verification == Verification::pending) {
    const int p[] = {0, 1, 2}, j[] = {1, 0};
    const double x[] = {1, 1};
    double b[] = {2, 3};
    const int ones_p[] = {0, 2, 4}, ones_j[] = {0, 1, 0, 1};
    const double ones_x[] = {1, 1, 1, 1};
    double ones_b[] = {1, 1};
    const bool exchange = lu_solve({2, 2, p, j, x}, b, nullptr) == 0 && b[0] == 3 && b[1] == 2;
    const bool ones = lu_solve({2, 4, ones_p, ones_j, ones_x}, ones_b, nullptr) == 2;
    superlu_verification = exchange && ones ? Verification::passed : Verification::failed;
  }
  if (superlu_verification == Verification::failed)
    Rcpp::stop("sparse solve: the SuperLU library in this process does not solve as this build "
               "of morvik expects; use the dense solve");
}

// ---- the normal-system list ------------------------------------------------------

// Solves the list and returns the solution, a duplicate of "rhs"; with
// `rcond`, also the estimate of the reciprocal condition number. A zero pivot
// is an error, or with `status` SuperLU's status there (and a solution of NA).
Rcpp::NumericVector solve_list(const Rcpp::List &system, double *rcond, int *status) {
  const Rcpp::IntegerVector p = system["p"];
  const Rcpp::IntegerVector j = system["j"];
  const Rcpp::NumericVector x = system["x"];
  const Rcpp::NumericVector rhs = system["rhs"];
  const SEXP rhs_object = rhs;
  Rcpp::NumericVector result(
      Rcpp::unwindProtect([rhs_object] { return Rf_duplicate(rhs_object); }));

  // The matrix is read by rows: p holds the row pointers, j the columns.
  if (rhs.size() > INT_MAX || x.size() > INT_MAX)
    Rcpp::stop("normal system exceeds 32-bit sparse index capacity");
  const int n = static_cast<int>(rhs.size());
  const int nnz = static_cast<int>(x.size());
  if (p.size() != static_cast<R_xlen_t>(n) + 1)
    Rcpp::stop("normal system: length(p) must be length(rhs) + 1");
  check_compressed(p, j, nnz, n, {"normal system", "p", "j and x", "length(x)", "column"});

  // The empty system has the empty solution.
  if (n == 0) {
    if (rcond != nullptr) *rcond = 1.0;
    return result;
  }
  verify_superlu();
  RowCompressed a = {n, nnz, p.begin(), j.begin(), x.begin()};
  CompletedMatrix completed;
  const std::vector<std::pair<int, int>> pairs = unmatched_pairs(a);
  if (!pairs.empty()) {
    completed = complete_matching(a, pairs);
    a = {n, static_cast<int>(completed.x.size()), completed.p.data(), completed.j.data(),
         completed.x.data()};
  }
  const int info = lu_solve(a, result.begin(), rcond);
  if (info != 0 && status == nullptr) Rcpp::stop("SuperLU dgssv returned info=%d", info);
  if (status != nullptr) *status = info;
  if (info != 0) std::fill(result.begin(), result.end(), NA_REAL);
  return result;
}

}  // namespace

Rcpp::NumericVector tvfSuperLU(Rcpp::List system) { return solve_list(system, nullptr, nullptr); }

extern "C" SEXP sparse_solve(SEXP system) {
  return morvik::guarded([&]() -> SEXP {
    // This unit's work is written with Rcpp's views; an R error that Rcpp
    // caught inside an allocation is handed on as the entry's own.
    try {
      double rcond = 0.0;
      int info = 0;
      const Rcpp::NumericVector solution = solve_list(Rcpp::List(system), &rcond, &info);
      SEXP out = PROTECT(morvik::named_list({"solution", "info", "rcond"}));
      SET_VECTOR_ELT(out, 0, solution);
      SET_VECTOR_ELT(out, 1, morvik::new_integer(info));
      SET_VECTOR_ELT(out, 2, morvik::new_number(rcond));
      UNPROTECT(1);
      return out;
    } catch (const Rcpp::LongjumpException &jump) {
      throw morvik::r_unwind{jump.token};
    }
  });
}
