#include "ini/ZuIniAccess.h"

#include <string.h>
#include <unistd.h>

#include "ini/ZuIniRegistry.h"

namespace zu {
namespace ini {

bool ReadValue(const char* path, const char* section, const char* key, std::string* value) {
  if (!path || !*path) return false;
  INI::registry reg(path, true, false);
  INI::section& sec = reg[section];
  INI::section::iterator it = sec.find(key);
  if (it == sec.end()) return false;
  *value = it->second.str();
  return true;
}

bool WriteValue(const char* path, const char* section, const char* key,
                const std::string& value) {
  if (!path || !*path) return false;
  // What the registry would refuse (a line break, '=' in a key, a key beginning with '[', a
  // value beginning with a blank) would not read back as written: the file is not touched.
  std::string sectionName(section), keyName(key);
  INI::normalize_name(sectionName);
  INI::normalize_name(keyName);
  if (!INI::valid_section_name(sectionName) || !INI::valid_key(keyName) ||
      !INI::valid_value(value))
    return false;
  INI::registry reg(path, false, false);
  // An existing file that cannot be read must not be replaced by this one value.
  if (!reg.file_read() && access(path, F_OK) == 0) return false;
  reg[section][key] = value;
  return reg.file_write();
}

void CopyCut(const std::string& value, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  size_t n = value.size() < capacity - 1 ? value.size() : capacity - 1;
  memcpy(buffer, value.data(), n);
  buffer[n] = 0;
  char* cr = strchr(buffer, '\r');
  if (cr) *cr = 0;
}

}  // namespace ini
}  // namespace zu
