#ifndef ZU_TORVU_NETWORK_LINUX_ZUHOSTNETTEXT_H
#define ZU_TORVU_NETWORK_LINUX_ZUHOSTNETTEXT_H

// Text handling of the host network functions, free of I/O so that tests and fuzz targets
// drive it directly.

#include <stddef.h>

#include <string>

#include "os/ZuExport.h"

namespace zuhostnet {

// A dotted IPv4 text of at most 15 characters that inet_pton accepts.
bool IsDottedIPv4(const char* szText);

// A name that may go into a shell command: a plain interface name (1 to 15 letters, digits,
// '.', '_' or '-', not beginning with '-') or such a name followed by ':' and 1 to 4 digits
// (an alias such as eth0:1). Anything else, shell syntax and blanks above all, is refused.
bool IsShellSafeIfName(const char* szName);

// Edits the first "iface <iface> inet ..." stanza of an interfaces file: every line of that
// stanza whose first word is `key` is removed, and the line "<key> <value>\n" is put before
// the stanza's first line whose first word is `anchor`, or after its last option line when it
// has none. Other stanzas, comments and blank lines stay as they are. False (out untouched)
// when the file has no such stanza.
bool EditInterfacesStanza(const std::string& file, const char* iface, const char* key,
                                 const char* anchor, const char* value, std::string* out);

// Copies the first blank-separated word of text[0..n) into out (at most outSize - 1
// characters, always terminated).
void FirstWord(const char* text, size_t n, char* out, size_t outSize);

}  // namespace zuhostnet

#endif
