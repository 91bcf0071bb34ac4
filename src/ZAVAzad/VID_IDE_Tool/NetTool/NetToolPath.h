#ifndef ZU_MESCA_NETTOOL_NETTOOLPATH_H
#define ZU_MESCA_NETTOOL_NETTOOLPATH_H

// Path texts of the file transfer, GBK aware: a backslash is a separator only as a single
// byte, never as the trail byte of a double-byte character (lead bytes 0x81-0xFE), so names
// such as "乗" (81 5C) pass unchanged. No I/O.

#include <string>

namespace VID_IDE_SDK_TOOL {

// Every separator backslash becomes "/".
std::string PathWin32_To_Linux(const std::string& path);
// Every "/" becomes "\".
std::string PathLinux_To_Win32(const std::string& path);
// The platform's form (the first, here).
std::string PathFormatTo_System(const std::string& path);
// "/" form, runs of "/" made one, a trailing "/" dropped: "/" alone becomes empty.
std::string PathClear(const std::string& path);
// The text after the last separator ("/" or a separator backslash); the whole text when none.
std::string PathLastComponent(const std::string& path);
// True when a received entry path may be joined below a folder: not empty, not absolute, no
// ".." component, no NUL (the path in "/" form, as PathWin32_To_Linux gives it).
bool PathIsSafeRelative(const std::string& linuxPath);
// The send root as kept in a transfer: trailing blanks, "/" and separator backslashes cut.
std::string PathTrimRoot(const std::string& path);

}  // namespace VID_IDE_SDK_TOOL

#endif
