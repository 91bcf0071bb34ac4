/*
 * Converts, cleans and checks path texts without splitting GBK double-byte characters. ForEachByte
 * walks a text from its start and tells a callback which positions hold single-byte characters;
 * the backslash tests rest on that flag. PathClear starts from PathWin32_To_Linux, after which a
 * plain comparison with "/" is enough, since a GBK trail byte is 0x40 or higher.
 */
#include "VID_IDE_Tool/NetTool/NetToolPath.h"

#include <vector>

#include "ZuGbkText.h"

namespace VID_IDE_SDK_TOOL {

namespace {

// Positions of the separator backslashes (single-byte ones).
template <typename F>
void ForEachByte(const std::string& s, F f) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (zu::gbk::CharLen(s.data(), i, s.size()) == 2) {
      f(i, false);
      f(i + 1, false);
      ++i;
      continue;
    }
    f(i, true);
  }
}

}  // namespace

std::string PathWin32_To_Linux(const std::string& path) {
  std::string out = path;
  ForEachByte(path, [&](size_t i, bool single) {
    if (single && out[i] == '\\') out[i] = '/';
  });
  return out;
}

std::string PathLinux_To_Win32(const std::string& path) {
  std::string out = path;
  ForEachByte(path, [&](size_t i, bool single) {
    if (single && out[i] == '/') out[i] = '\\';
  });
  return out;
}

std::string PathFormatTo_System(const std::string& path) { return PathWin32_To_Linux(path); }

std::string PathClear(const std::string& path) {
  std::string linux = PathWin32_To_Linux(path);
  std::string out;
  out.reserve(linux.size());
  for (char c : linux) {
    // The text a\b//c/ arrives here as a/b//c/, becomes a/b/c/ in this loop and loses its last
    // slash below.
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string PathLastComponent(const std::string& path) {
  size_t start = 0;
  ForEachByte(path, [&](size_t i, bool single) {
    if (single && (path[i] == '/' || path[i] == '\\')) start = i + 1;
  });
  return path.substr(start);
}

bool PathIsSafeRelative(const std::string& linuxPath) {
  if (linuxPath.empty() || linuxPath[0] == '/') return false;
  if (linuxPath.find('\0') != std::string::npos) return false;
  size_t pos = 0;
  // pos may equal the size: "a/" ends in an empty component, which passes. "a/../b" fails at pos
  // 2, while "a..b" is one component and passes.
  while (pos <= linuxPath.size()) {
    size_t end = linuxPath.find('/', pos);
    if (end == std::string::npos) end = linuxPath.size();
    if (linuxPath.compare(pos, end - pos, "..") == 0 && end - pos == 2) return false;
    pos = end + 1;
  }
  return true;
}

std::string PathTrimRoot(const std::string& path) {
  std::vector<bool> sep(path.size(), false);
  // Marked from the front, because a scan from the end cannot tell a trail byte 0x5C from a
  // separator.
  ForEachByte(path, [&](size_t i, bool single) {
    sep[i] = single && (path[i] == ' ' || path[i] == '/' || path[i] == '\\');
  });
  size_t n = path.size();
  while (n > 0 && sep[n - 1]) --n;
  return path.substr(0, n);
}

}  // namespace VID_IDE_SDK_TOOL
