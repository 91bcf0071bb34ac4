#ifndef ZU_TORVU_OS_ZUASSERT_H
#define ZU_TORVU_OS_ZUASSERT_H

// Fatal assertion kept in every configuration: prints the given expression text in the C
// library's format and aborts.
namespace zu {
[[noreturn]] void AssertFail(const char* text, const char* file, unsigned line, const char* func);
}

#define ZU_ASSERT_TEXT(cond, text) \
  ((cond) ? (void)0 : ::zu::AssertFail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__))

#endif
