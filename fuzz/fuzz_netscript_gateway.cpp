// The network script's gateway reader over random script bytes and buffer sizes: the result
// stays inside the buffer, is terminated and is a word of the script after "gw ".

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "VID_IDE_Tool/RazNetProc/RazNetScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int bufSize = data[0] % 40;
  std::string script(reinterpret_cast<const char*>(data + 1), size - 1);
  if (script.size() > raznetproc::kScriptReadBytes) script.resize(raznetproc::kScriptReadBytes);
  char* out = static_cast<char*>(malloc(bufSize > 0 ? bufSize : 1));
  bool ok = raznetproc::ScriptGateway(script.c_str(), out, bufSize);
  if (ok) {
    size_t n = strlen(out);
    if (static_cast<int>(n) >= bufSize) abort();
    if (strchr(out, ' ') != nullptr || strchr(out, '\n') != nullptr) abort();
    const char* gw = strstr(script.c_str(), "gw");
    if (gw == nullptr || strchr(gw, ' ') == nullptr) abort();
    if (strncmp(strchr(gw, ' ') + 1, out, n) != 0) abort();
  } else if (bufSize > 0) {
    const char* gw = strstr(script.c_str(), "gw");
    if (gw != nullptr && strchr(gw, ' ') != nullptr) abort();
  }
  free(out);
  return 0;
}
