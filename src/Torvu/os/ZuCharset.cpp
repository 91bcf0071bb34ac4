// GBK / UTF-8 / wide character conversion over iconv.
//
// Opening an iconv converter costs far more than a short conversion, so each thread keeps
// its converters open and resets their shift state before every use: a call behaves exactly
// as one on a freshly opened converter.

#include <errno.h>
#include <iconv.h>

#include "os/ZuAssert.h"
#include "os/ZuOs.h"

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

enum Direction { kUtf8ToGbk, kGbkToUtf8, kWideToGbk, kGbkToWide, kDirections };

// Wide character encodings in order of preference. glibc knows no "UCS-4-INTERNAL"; its
// "WCHAR_T" is the same thing (host-order UCS-4). "UNICODE" (UTF-16 with a byte-order
// mark) is the last resort of other iconv builds.
const char* const kWideNames[] = {"UCS-4-INTERNAL", "WCHAR_T", "UNICODE"};

iconv_t OpenConverter(Direction dir) {
  switch (dir) {
    case kUtf8ToGbk:
      return iconv_open("GBK", "UTF-8");
    case kGbkToUtf8:
      return iconv_open("UTF-8", "GBK");
    case kWideToGbk:
    case kGbkToWide:
      for (const char* wide : kWideNames) {
        iconv_t cd = dir == kWideToGbk ? iconv_open("GBK", wide) : iconv_open(wide, "GBK");
        if (cd != kNoConverter) return cd;
      }
      return kNoConverter;
    default:
      return kNoConverter;
  }
}

class ConverterCache {
 public:
  ConverterCache() {
    for (iconv_t& cd : m_cd) cd = kNoConverter;
  }
  ~ConverterCache() {
    // Handles are cleared, so a conversion run by a later exit-time destructor opens afresh.
    for (iconv_t& cd : m_cd) {
      if (cd != kNoConverter) iconv_close(cd);
      cd = kNoConverter;
    }
  }
  // A converter in its initial state, or kNoConverter when none can be opened.
  iconv_t Get(Direction dir) {
    iconv_t& cd = m_cd[dir];
    if (cd == kNoConverter) {
      cd = OpenConverter(dir);
    } else {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return cd;
  }

 private:
  iconv_t m_cd[kDirections];
};

iconv_t Converter(Direction dir) {
  thread_local ConverterCache cache;
  return cache.Get(dir);
}

// Converts bytes; 0 when all input was converted, otherwise the errno of the stop.
int Run(iconv_t cd, const void* in, size_t* inLeft, void* out, size_t* outLeft) {
  char* pin = const_cast<char*>(static_cast<const char*>(in));
  char* pout = static_cast<char*>(out);
  size_t r = iconv(cd, &pin, inLeft, &pout, outLeft);
  return r == static_cast<size_t>(-1) ? errno : 0;
}

int ConvertWide(Direction dir, const void* in, int in_len, void* out, int out_max) {
  ZU_ASSERT_TEXT(out_max >= in_len, "out_max >= in_len");
  ZU_ASSERT_TEXT((in != nullptr) && (out != nullptr), "(in != ((void *)0)) && (out != ((void *)0))");
  iconv_t cd = Converter(dir);
  if (cd == kNoConverter) return -1;
  if (in_len < 0) return EINVAL;  // out_max >= in_len, so both are unusable
  size_t inLeft = static_cast<size_t>(in_len);
  size_t outLeft = static_cast<size_t>(out_max);
  return Run(cd, in, &inLeft, out, &outLeft);
}

int ConvertBytes(Direction dir, const unsigned char* in, int* inlen, unsigned char* out,
                 int* outlen) {
  if (inlen == nullptr || outlen == nullptr) {
    if (inlen != nullptr) *inlen = 0;
    if (outlen != nullptr) *outlen = 0;
    return 0;
  }
  const int inAvail = *inlen;
  const int outAvail = *outlen;
  *inlen = 0;
  *outlen = 0;
  if (in == nullptr || out == nullptr || inAvail <= 0 || outAvail <= 0) return 0;
  iconv_t cd = Converter(dir);
  if (cd == kNoConverter) return 0;
  size_t inLeft = static_cast<size_t>(inAvail);
  size_t outLeft = static_cast<size_t>(outAvail);
  Run(cd, in, &inLeft, out, &outLeft);  // stops at invalid or incomplete input, or when full
  *inlen = inAvail - static_cast<int>(inLeft);
  *outlen = outAvail - static_cast<int>(outLeft);
  return *outlen;
}

}  // namespace

int zuUnicodeToGbk(const wchar_t* in, int in_len, char* out, int out_max) {
  return ConvertWide(kWideToGbk, in, in_len, out, out_max);
}

int zuGbkToUnicode(const char* in, int in_len, wchar_t* out, int out_max) {
  return ConvertWide(kGbkToWide, in, in_len, out, out_max);
}

int zuUTF8ToGBK(const unsigned char* in, int* inlen, unsigned char* out, int* outlen) {
  return ConvertBytes(kUtf8ToGbk, in, inlen, out, outlen);
}

int zuGBKToUTF8(const unsigned char* in, int* inlen, unsigned char* out, int* outlen) {
  return ConvertBytes(kGbkToUtf8, in, inlen, out, outlen);
}
