/* Calls the extrema finders of the installed morvik library the way other
 * native code would: the library is opened with dlopen() and the functions are
 * found by their unmangled names.
 *
 * usage: extrema_driver LIBRARY IN OUT
 * IN holds signals, each as a uint64 length followed by that many doubles.
 * OUT gets, for each signal: the sign test result (int32), then the maxima
 * (uint64 count, positions, values) and minima of emd_find_extrema, then the
 * maxima of emd_find_maxima. Output arrays are guarded by canaries: a write
 * past n elements makes the driver fail. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*find_extrema_fn)(const double *, uint64_t, double *, double *, uint64_t *,
                               double *, double *, uint64_t *);
typedef void (*find_maxima_fn)(const double *, uint64_t, double *, double *, uint64_t *);

static const double canary = 123456789.25;

static double *guarded(uint64_t n) {
  double *a = malloc((n + 2) * sizeof(double));
  if (!a) exit(3);
  a[0] = canary;
  a[n + 1] = canary;
  return a + 1;
}

static void check_guard(double *a, uint64_t n) {
  if (a[-1] != canary || a[n] != canary) {
    fprintf(stderr, "write outside the output array\n");
    exit(4);
  }
  free(a - 1);
}

static void put_list(FILE *out, uint64_t count, const double *pos, const double *val) {
  fwrite(&count, sizeof count, 1, out);
  fwrite(pos, sizeof(double), count, out);
  fwrite(val, sizeof(double), count, out);
}

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 5;
  }
  find_extrema_fn find_extrema = (find_extrema_fn)dlsym(lib, "emd_find_extrema");
  find_maxima_fn find_maxima = (find_maxima_fn)dlsym(lib, "emd_find_maxima");
  if (!find_extrema || !find_maxima) {
    fprintf(stderr, "symbol not found\n");
    return 6;
  }
  FILE *in = fopen(argv[2], "rb");
  FILE *out = fopen(argv[3], "wb");
  if (!in || !out) return 7;

  uint64_t n;
  while (fread(&n, sizeof n, 1, in) == 1) {
    double *x = guarded(n);
    if (fread(x, sizeof(double), n, in) != n) return 8;
    double *max_pos = guarded(n), *max_val = guarded(n);
    double *min_pos = guarded(n), *min_val = guarded(n);
    uint64_t n_max = 99, n_min = 99;
    int32_t signs_ok = find_extrema(x, n, max_pos, max_val, &n_max, min_pos, min_val, &n_min);
    fwrite(&signs_ok, sizeof signs_ok, 1, out);
    put_list(out, n_max, max_pos, max_val);
    put_list(out, n_min, min_pos, min_val);

    double *only_pos = guarded(n), *only_val = guarded(n);
    uint64_t n_only = 99;
    find_maxima(x, n, only_pos, only_val, &n_only);
    put_list(out, n_only, only_pos, only_val);

    check_guard(x, n);
    check_guard(max_pos, n);
    check_guard(max_val, n);
    check_guard(min_pos, n);
    check_guard(min_val, n);
    check_guard(only_pos, n);
    check_guard(only_val, n);
  }
  fclose(out);
  fclose(in);
  return 0;
}
