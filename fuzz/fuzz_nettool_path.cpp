// File-transfer path texts against a small byte model: GBK double-byte characters pass
// whole, only single-byte backslashes separate; cleaned paths have no empty components; a
// path taken as safe never climbs above its folder.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "VID_IDE_Tool/NetTool/NetToolPath.h"

namespace {

using namespace VID_IDE_SDK_TOOL;

// Which bytes are single-byte characters.
std::vector<bool> Singles(const std::string& s) {
  std::vector<bool> single(s.size(), true);
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned char t = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (c >= 0x81 && c <= 0xFE && t >= 0x40 && t <= 0xFE && t != 0x7F) {
      single[i] = single[i + 1] = false;
      ++i;
    }
  }
  return single;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::vector<bool> single = Singles(in);

  std::string model = in;
  for (size_t i = 0; i < in.size(); ++i) {
    if (single[i] && in[i] == '\\') model[i] = '/';
  }
  std::string linux = PathWin32_To_Linux(in);
  if (linux != model) abort();
  for (size_t i = 0; i < in.size(); ++i) {
    if (!single[i] && linux[i] != in[i]) abort();  // double-byte characters untouched
  }

  std::string clear = PathClear(in);
  if (clear.find("//") != std::string::npos) abort();
  if (!clear.empty() && clear.back() == '/') abort();
  if (PathClear(clear) != clear) abort();

  std::string last = PathLastComponent(in);
  if (last.size() > in.size() || in.compare(in.size() - last.size(), last.size(), last) != 0) {
    abort();
  }
  std::vector<bool> lastSingle = Singles(in);
  for (size_t i = in.size() - last.size(); i < in.size(); ++i) {
    if (lastSingle[i] && (in[i] == '/' || in[i] == '\\')) abort();
  }

  if (PathIsSafeRelative(linux)) {
    // Walk the components: the depth below the folder never goes negative.
    if (linux[0] == '/') abort();
    int depth = 0;
    size_t pos = 0;
    while (pos <= linux.size()) {
      size_t end = linux.find('/', pos);
      if (end == std::string::npos) end = linux.size();
      std::string part = linux.substr(pos, end - pos);
      if (part == "..") --depth;
      else if (!part.empty() && part != ".") ++depth;
      if (depth < 0) abort();
      pos = end + 1;
    }
  }
  return 0;
}
