#ifndef ZU_OS_ZUCALLGUARD_H
#define ZU_OS_ZUCALLGUARD_H

// Calling out to user code from a library thread.

#include <cxxabi.h>

namespace zu {

// Runs f() and answers true, or false when it threw: every exception is swallowed except
// the unwinding of a thread cancellation, which always goes on. That unwinding carries no
// exception object, so the handler that recognises it is kept out of the sanitizer's
// null-reference check.
template <typename F>
__attribute__((no_sanitize("null"))) bool CallGuarded(F&& f) {
  try {
    f();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return false;
  }
}

}  // namespace zu

#endif
