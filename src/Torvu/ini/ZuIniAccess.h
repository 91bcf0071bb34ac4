#ifndef ZU_TORVU_INI_ZUINIACCESS_H
#define ZU_TORVU_INI_ZUINIACCESS_H

// Whole-value access to INI files shared by the accessor class and the options file.

#include <string>

namespace zu {
namespace ini {

// The text of a key; false when the path is empty, the file is missing or unreadable, or
// the key is absent. Names are case-insensitive.
bool ReadValue(const char* path, const char* section, const char* key, std::string* value);
// Sets one value and replaces the file; false when a name or the value cannot be stored
// (see ZUProfileIni), the path is empty, an existing file cannot be read, or the file
// cannot be written.
bool WriteValue(const char* path, const char* section, const char* key, const std::string& value);
// Copies at most capacity - 1 bytes of the text, terminates, and cuts at the first "\r".
void CopyCut(const std::string& value, char* buffer, size_t capacity);

}  // namespace ini
}  // namespace zu

#endif
