// The expression evaluator and checker on arbitrary text. An accepted text either evaluates
// or fails with type 0, a refused one always fails; neither may read or write outside its
// buffers.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "alg/ZuExpress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first NUL, as a caller's text would be
  OPDATA v = zuCalculateExpress(text.c_str());
  if (v.type < 0 || v.type > 2) abort();
  int code = zuCheckExpress(text.c_str());
  if (code < 0 || code > 8) abort();
  if (code != ZU_ECErrSuccess && v.type != 0) abort();
  return 0;
}
