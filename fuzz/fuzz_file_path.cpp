// zuGetFileName / zuGetFilePath on any text: the two parts rebuild the path, and working in
// one buffer gives the same results.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "file/ZuFile.h"

// Splits the path into separate name and folder buffers, checks both parts against the last '/',
// then repeats each split with one buffer as source and destination.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::string path(text, strnlen(text, size));
  // The extra byte holds the terminator, and the '#' fill keeps zeros from hiding a missing one.
  std::vector<char> name(path.size() + 1, '#'), dir(path.size() + 1, '#');
  if (zuGetFileName(path.c_str(), name.data()) != ZU_ErrSuccess) abort();
  if (zuGetFilePath(path.c_str(), dir.data()) != ZU_ErrSuccess) abort();
  std::string n(name.data()), d(dir.data());
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    if (n != path || !d.empty()) abort();
  } else {
    // For "/x" the folder is empty and the name is "x", which still rebuilds "/x".
    if (d + "/" + n != path || n.find('/') != std::string::npos) abort();
  }
  std::vector<char> same(path.begin(), path.end());
  same.push_back(0);
  zuGetFilePath(same.data(), same.data());
  if (d != same.data()) abort();
  same.assign(path.begin(), path.end());
  same.push_back(0);
  zuGetFileName(same.data(), same.data());
  if (n != same.data()) abort();
  return 0;
}
