// How the R layer's own .Call entries cross between R and C++.
//
// Every such entry is a plain extern "C" function of SEXPs whose body runs
// inside guarded(). C++ code reports a failure by throwing morvik::failure,
// which reaches R as an error condition of class
// c(<subclass>, "morvik_error", "error", "condition"), after every destructor
// of the call has run. An R API call that can raise an R error (an
// allocation) goes through r_call(): the R error then leaves as a C++
// exception too, and guarded() resumes R's unwinding once the C++ frames are
// gone. Settings come in as named lists and are read by name.

#ifndef MORVIK_ENTRY_H
#define MORVIK_ENTRY_H

#include <Rinternals.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>
#include <type_traits>

extern "C" void Rf_onintr(void);

namespace morvik {

// A failure to report to R; `subclass` names its kind ("morvik_error" for
// none more precise, "morvik_memory_error", "morvik_singular_error", ...).
class failure : public std::exception {
 public:
  failure(const char *subclass, std::string message)
      : subclass_(subclass), message_(std::move(message)) {}
  const char *what() const noexcept override { return message_.c_str(); }
  const char *subclass() const noexcept { return subclass_; }

 private:
  const char *subclass_;
  std::string message_;
};

// Throws a failure whose message is formatted as by printf.
[[noreturn]] inline void fail(const char *subclass, const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  throw failure(subclass, text);
}

// A user interrupt noticed by interrupt_pending(); guarded() hands it back to
// R once the C++ frames are gone.
struct interrupted {};

// An R error (or another jump of R's) caught by r_call(), to be resumed.
struct r_unwind {
  SEXP token;
};

namespace detail {
inline SEXP unwind_token() {
  static SEXP token = [] {
    SEXP t = R_MakeUnwindCont();
    R_PreserveObject(t);
    return t;
  }();
  return token;
}

inline void check_interrupt(void *) { R_CheckUserInterrupt(); }

// Raises the condition; never returns. Only plain data is alive here.
[[noreturn]] inline void raise_condition(const char *subclass, const char *message) {
  SEXP cond = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(cond, 0, Rf_mkString(message));
  SET_VECTOR_ELT(cond, 1, R_NilValue);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("message"));
  SET_STRING_ELT(names, 1, Rf_mkChar("call"));
  Rf_setAttrib(cond, R_NamesSymbol, names);
  const bool base = std::string(subclass) == "morvik_error";
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, base ? 3 : 4));
  int i = 0;
  if (!base) SET_STRING_ELT(classes, i++, Rf_mkChar(subclass));
  SET_STRING_ELT(classes, i++, Rf_mkChar("morvik_error"));
  SET_STRING_ELT(classes, i++, Rf_mkChar("error"));
  SET_STRING_ELT(classes, i, Rf_mkChar("condition"));
  Rf_setAttrib(cond, R_ClassSymbol, classes);
  SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), cond));
  Rf_eval(call, R_BaseEnv);
  UNPROTECT(4);
  Rf_error("%s", message);  // not reached: stop() does not return
}
}  // namespace detail

// Runs f(), a call of R's API returning a SEXP, so that an R error inside it
// leaves as a C++ exception (r_unwind) instead of a jump over C++ frames.
template <typename F>
SEXP r_call(F &&f) {
  SEXP token = detail::unwind_token();
  std::jmp_buf jump;
  if (setjmp(jump)) throw r_unwind{token};
  SEXP value = R_UnwindProtect(
      [](void *data) -> SEXP { return (*static_cast<typename std::remove_reference<F>::type *>(data))(); },
      &f,
      [](void *data, Rboolean jumping) {
        if (jumping) std::longjmp(*static_cast<std::jmp_buf *>(data), 1);
      },
      &jump, token);
  SETCAR(token, R_NilValue);
  return value;
}

// Whether the user has asked to interrupt; the request is taken, so the
// caller must end its work and throw interrupted, which guarded() passes on.
inline bool interrupt_pending() {
  return R_ToplevelExec(detail::check_interrupt, nullptr) == FALSE;
}

// The body of a .Call entry: returns body()'s value, or reports what it threw.
template <typename F>
SEXP guarded(F &&body) {
  char message[1024];
  const char *subclass = nullptr;
  SEXP token = nullptr;
  bool interrupt = false;
  try {
    return body();
  } catch (const r_unwind &e) {
    token = e.token;
  } catch (const interrupted &) {
    interrupt = true;
  } catch (const failure &e) {
    std::snprintf(message, sizeof message, "%s", e.what());
    subclass = e.subclass();
  } catch (const std::bad_alloc &) {
    std::snprintf(message, sizeof message, "cannot allocate the memory this needs");
    subclass = "morvik_memory_error";
  } catch (const std::exception &e) {
    std::snprintf(message, sizeof message, "%s", e.what());
    subclass = "morvik_error";
  } catch (...) {
    std::snprintf(message, sizeof message, "unknown failure in native code");
    subclass = "morvik_error";
  }
  if (token != nullptr) R_ContinueUnwind(token);
  if (interrupt) {
    Rf_onintr();
    return R_NilValue;
  }
  detail::raise_condition(subclass, message);
}

// ---- arguments ---------------------------------------------------------------

// The data of a double vector argument (the R layer converts before it calls).
inline const double *doubles_of(SEXP x, const char *what) {
  if (TYPEOF(x) != REALSXP) fail("morvik_error", "%s must be a double vector", what);
  return REAL(x);
}

// A single integer argument, not NA.
inline int integer_of(SEXP x, const char *what) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER)
    fail("morvik_error", "%s must be a single integer", what);
  return INTEGER(x)[0];
}

// ---- results ---------------------------------------------------------------

// New R objects; a failed allocation leaves as r_call's exception.
inline SEXP new_doubles(R_xlen_t n) {
  return r_call([n] { return Rf_allocVector(REALSXP, n); });
}
inline SEXP new_matrix(int rows, int columns) {
  return r_call([rows, columns] { return Rf_allocMatrix(REALSXP, rows, columns); });
}
inline SEXP new_integer(int value) {
  return r_call([value] { return Rf_ScalarInteger(value); });
}
inline SEXP new_number(double value) {
  return r_call([value] { return Rf_ScalarReal(value); });
}
inline SEXP new_flag(bool value) {
  return r_call([value] { return Rf_ScalarLogical(value ? TRUE : FALSE); });
}

// A list with these names and NULL elements, not protected.
inline SEXP named_list(std::initializer_list<const char *> names) {
  const R_xlen_t n = static_cast<R_xlen_t>(names.size());
  SEXP list = PROTECT(r_call([n] { return Rf_allocVector(VECSXP, n); }));
  SEXP labels = PROTECT(r_call([n] { return Rf_allocVector(STRSXP, n); }));
  R_xlen_t i = 0;
  for (const char *name : names) SET_STRING_ELT(labels, i++, r_call([name] { return Rf_mkChar(name); }));
  Rf_setAttrib(list, R_NamesSymbol, labels);
  UNPROTECT(2);
  return list;
}

// ---- settings, read by name ----------------------------------------------

// The element `name` of the list `list`; a failure when there is none.
inline SEXP element(SEXP list, const char *name) {
  if (TYPEOF(list) != VECSXP) fail("morvik_error", "settings must be a named list");
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) == STRSXP) {
    for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
      if (std::string(CHAR(STRING_ELT(names, i))) == name) return VECTOR_ELT(list, i);
  }
  fail("morvik_error", "settings lack '%s'", name);
}

// A single finite number.
inline double number(SEXP list, const char *name) {
  SEXP v = element(list, name);
  if (!Rf_isNumeric(v) || XLENGTH(v) != 1) fail("morvik_error", "setting '%s' must be one number", name);
  const double d = Rf_asReal(v);
  if (!R_FINITE(d)) fail("morvik_error", "setting '%s' must be finite", name);
  return d;
}

// A single whole number in [lowest, highest].
inline int whole(SEXP list, const char *name, int lowest, int highest) {
  const double d = number(list, name);
  if (d != static_cast<double>(static_cast<long long>(d)) || d < lowest || d > highest)
    fail("morvik_error", "setting '%s' must be a whole number from %d to %d", name, lowest, highest);
  return static_cast<int>(d);
}

// A single string.
inline std::string text(SEXP list, const char *name) {
  SEXP v = element(list, name);
  if (TYPEOF(v) != STRSXP || XLENGTH(v) != 1 || STRING_ELT(v, 0) == NA_STRING)
    fail("morvik_error", "setting '%s' must be one string", name);
  return CHAR(STRING_ELT(v, 0));
}

// A double vector of finite values and exactly `length` elements.
inline const double *numbers(SEXP list, const char *name, R_xlen_t length) {
  SEXP v = element(list, name);
  if (TYPEOF(v) != REALSXP || XLENGTH(v) != length)
    fail("morvik_error", "setting '%s' must be %lld doubles", name, static_cast<long long>(length));
  const double *p = REAL(v);
  for (R_xlen_t i = 0; i < length; ++i)
    if (!R_FINITE(p[i])) fail("morvik_error", "setting '%s' must be finite", name);
  return p;
}

}  // namespace morvik

#endif
