#ifndef ZU_TORVU_JSON_ZUJSONWRITER_H
#define ZU_TORVU_JSON_ZUJSONWRITER_H

#include <string>

#include <json/value.h>

namespace zu {
namespace json {

// Appends the value as compact JSON text: no blanks, members in byte order of their names,
// strings byte for byte (only '"', '\\' and control characters escaped), numbers as JsonCpp
// writes them. No line break is added.
void WriteCompact(const Json::Value& value, std::string& out);

}  // namespace json
}  // namespace zu

#endif
