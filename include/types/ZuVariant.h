#ifndef ZU_TYPES_ZUVARIANT_H
#define ZU_TYPES_ZUVARIANT_H

// A value of any scalar kind of the data containers, held as its text and converted on each
// read. The object is exactly one std::string: readers of self-describing structures hand a
// ZuVariant to string accessors, which see it as a std::string.
//
// Texts written: int "%d"; float "%f" (six decimals); bool "1" / "0"; strings as they are (a
// null const char* gives ""); ZuSystemTime "%04d-%02d-%02d-%02d-%02d-%02d-%03d-%d" of year,
// month, day, hour, minute, second, milliseconds and day of week.
//
// Reads never fail: a text that is no number reads 0 (leading blanks skipped, digits up to the
// first other character, clamped to the int range); bool is true for a number of 1 or more.
// An exception inside a conversion is reported through CZuException and the default value
// (0, 0.0, false, "", an all-zero time) is returned.

#include <string>

#include "os/ZuExport.h"
#include "os/ZuTypes.h"

class ZU_API ZuVariant {
 public:
  ZuVariant();
  ZuVariant(const ZuVariant& other);
  ZuVariant(int value);
  ZuVariant(float value);
  ZuVariant(bool value);
  ZuVariant(const std::string& value);
  ZuVariant(const char* value);
  ZuVariant(const ZuSystemTime& value);
  ~ZuVariant();

  ZuVariant& operator=(const ZuVariant& other);
  ZuVariant& operator=(int value);
  ZuVariant& operator=(float value);
  ZuVariant& operator=(bool value);
  ZuVariant& operator=(const std::string& value);
  ZuVariant& operator=(const char* value);
  ZuVariant& operator=(const ZuSystemTime& value);

  operator int() const;
  operator float() const;
  operator bool() const;
  operator std::string() const;
  // Eight '-'-separated fields in the order written; fields missing from the text read 0.
  operator ZuSystemTime() const;

 private:
  std::string m_sdata;
};

#endif
