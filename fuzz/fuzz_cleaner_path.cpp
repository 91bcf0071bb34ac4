// Record cleaner folder normalisation and the exclusion of monitored folders below another.
// Input: two paths separated by a NUL byte.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "file/cleaner/ZuRecordCleaner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t nul = all.find('\0');
  std::string root = all.substr(0, nul);
  std::string other = nul == std::string::npos ? std::string() : all.substr(nul + 1);
  std::string norm = root;
  if (CSmartRecordCleaner::PathNameCheck(norm)) {
    if (norm.size() < 2 || norm.back() != '/' || norm[norm.size() - 2] == '/') abort();
    std::string again = norm;
    if (!CSmartRecordCleaner::PathNameCheck(again) || again != norm) abort();
    if (CSmartRecordCleaner::IsExcludedBy(norm, other)) {
      std::string o = other;
      if (!CSmartRecordCleaner::PathNameCheck(o) || o.size() <= norm.size() ||
          o.compare(0, norm.size(), norm) != 0)
        abort();
    }
    if (CSmartRecordCleaner::IsExcludedBy(norm, norm)) abort();
  } else if (norm != root) {
    abort();  // a refused path stays as it was
  }
  return 0;
}
