/* Test driver for the piecewise cubic Hermite routines of the installed
 * morvik library, which R cannot call directly (they are not registered).
 * Compiled and loaded by the tests; pchip_driver_bind() looks the routines up
 * in the already loaded morvik library, and each drv_* entry is called
 * through .C.
 *
 * The scalars that a routine writes before it reports (IERR, SKIP, NEXT) are
 * kept in `last` so that R can read them after the report has ended the .C
 * call; a successful call also copies them back into the .C arguments. */

#include <dlfcn.h>
#include <string.h>

#include <R.h>

typedef void dpchsp_fn(const int *, const double *, const int *, const double *, const double *,
                       double *, const int *, double *, const int *, int *);
typedef void dpchfe_fn(const int *, const double *, const double *, const double *, const int *,
                       int *, const int *, const double *, double *, int *);
typedef void dchfev_fn(const double *, const double *, const double *, const double *,
                       const double *, const double *, const int *, const double *, double *,
                       int *, int *);
typedef double dpchdf_fn(const int *, const double *, double *, int *);
typedef void xermsg_fn(const char *, size_t, const char *, size_t, const char *, size_t,
                       const int *, const int *);

static dpchsp_fn *p_dpchsp;
static dpchfe_fn *p_dpchfe;
static dchfev_fn *p_dchfev;
static dpchdf_fn *p_dpchdf;
static xermsg_fn *p_xermsg;

static struct {
  int ierr;
  int skip;
  int next[2];
} last;

static void *lookup(void *lib, const char *name) {
  void *sym = dlsym(lib, name);
  if (sym == NULL) error("symbol %s not found in the morvik library", name);
  return sym;
}

void pchip_driver_bind(char **morvik_path) {
  void *lib = dlopen(morvik_path[0], RTLD_NOW | RTLD_NOLOAD);
  if (lib == NULL) error("the morvik library is not loaded: %s", dlerror());
  *(void **)&p_dpchsp = lookup(lib, "dpchsp");
  *(void **)&p_dpchfe = lookup(lib, "dpchfe");
  *(void **)&p_dchfev = lookup(lib, "dchfev");
  *(void **)&p_dpchdf = lookup(lib, "dpchdf");
  *(void **)&p_xermsg = lookup(lib, "xermsg");
  /* Drops only the reference taken here; R keeps the library loaded. */
  dlclose(lib);
}

void drv_last(int *ierr, int *skip, int *next) {
  *ierr = last.ierr;
  *skip = last.skip;
  next[0] = last.next[0];
  next[1] = last.next[1];
}

static void reset_last(int ierr) {
  last.ierr = ierr;
  last.skip = NA_INTEGER;
  last.next[0] = last.next[1] = NA_INTEGER;
}

void drv_dpchsp(int *ic, double *vc, int *n, double *x, double *f, double *d, int *incfd,
                double *wk, int *nwk, int *ierr) {
  reset_last(*ierr);
  p_dpchsp(ic, vc, n, x, f, d, incfd, wk, nwk, &last.ierr);
  *ierr = last.ierr;
}

void drv_dpchfe(int *n, double *x, double *f, double *d, int *incfd, int *skip, int *ne,
                double *xe, double *fe, int *ierr) {
  reset_last(*ierr);
  last.skip = *skip;
  p_dpchfe(n, x, f, d, incfd, &last.skip, ne, xe, fe, &last.ierr);
  *skip = last.skip;
  *ierr = last.ierr;
}

void drv_dchfev(double *x1, double *x2, double *f1, double *f2, double *d1, double *d2, int *ne,
                double *xe, double *fe, int *next, int *ierr) {
  reset_last(*ierr);
  last.next[0] = next[0];
  last.next[1] = next[1];
  p_dchfev(x1, x2, f1, f2, d1, d2, ne, xe, fe, last.next, &last.ierr);
  next[0] = last.next[0];
  next[1] = last.next[1];
  *ierr = last.ierr;
}

void drv_dpchdf(int *k, double *x, double *s, int *ierr, double *value) {
  reset_last(*ierr);
  *value = p_dpchdf(k, x, s, &last.ierr);
  *ierr = last.ierr;
}

void drv_xermsg(char **librar, char **subrou, char **messg, int *nerr, int *level) {
  p_xermsg(librar[0], strlen(librar[0]), subrou[0], strlen(subrou[0]), messg[0],
           strlen(messg[0]), nerr, level);
}
