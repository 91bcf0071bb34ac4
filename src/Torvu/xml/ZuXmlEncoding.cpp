/*
 * Converts text between GBK and UTF-8 with iconv, both through handler functions that libxml2 can
 * call and through two calls that convert a whole string. A global object registers the function
 * pair at load and keeps the handler pointer, which ConvertInput and ConvertOutput look up by name
 * and run once over the string. Both directions share one routine that copies leading ASCII itself
 * and gives the rest to a converter owned by the calling thread, so conversions take no lock.
 */
#include "xml/ZuXmlEncoding.h"

#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

namespace zu {
namespace xml {
namespace {

// One converter per direction and thread, opened on first use and reset before each use.
struct Converter {
  // This is iconv_open's failure value, so it also means "not open yet": after a failed open the
  // next call tries again.
  iconv_t cd = (iconv_t)-1;
  ~Converter() {
    if (cd != (iconv_t)-1) iconv_close(cd);
  }
};

iconv_t Open(Converter& c, const char* to, const char* from) {
  if (c.cd == (iconv_t)-1) {
    c.cd = iconv_open(to, from);
  } else {
    // With null buffers iconv returns to its initial state, so a conversion that stopped early
    // cannot affect this one.
    iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
  }
  return c.cd;
}

// Copies the leading ASCII bytes (the same in GBK and UTF-8), then converts the rest with
// iconv. Returns bytes written or a libxml2 handler error.
int Convert(iconv_t (*open)(), unsigned char* out, int* outlen, const unsigned char* in,
            int* inlen) {
  if (out == nullptr || outlen == nullptr || inlen == nullptr) return -1;
  if (in == nullptr) {
    *outlen = 0;
    *inlen = 0;
    return 0;
  }
  const int inTotal = *inlen;
  const int outTotal = *outlen;
  // ASCII takes one byte on either side, so one index serves both buffers as long as it stays
  // below the smaller size.
  int n = inTotal < outTotal ? inTotal : outTotal;
  int i = 0;
  while (i < n && in[i] < 0x80) {
    out[i] = in[i];
    ++i;
  }
  // Tested before the full-output case, so input that exactly fills the output still succeeds.
  // With 5 ASCII bytes and room for 3, i stops at 3 and the next test returns -1.
  if (i == inTotal) {
    *inlen = i;
    *outlen = i;
    return i;
  }
  if (i == outTotal) {
    *inlen = i;
    *outlen = i;
    return -1;
  }
  iconv_t cd = open();
  if (cd == (iconv_t)-1) {
    *inlen = i;
    *outlen = i;
    return -2;
  }
  char* src = (char*)(in + i);
  size_t srcLeft = (size_t)(inTotal - i);
  char* dst = (char*)(out + i);
  size_t dstLeft = (size_t)(outTotal - i);
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  // errno is read at once, before another call can change it. iconv moves the pointers and
  // remaining counts even when it fails, so inlen and outlen report the progress made up to the
  // stop.
  int err = (r == (size_t)-1) ? errno : 0;
  *inlen = inTotal - (int)srcLeft;
  *outlen = outTotal - (int)dstLeft;
  if (err == EILSEQ) return -2;
  if (err == E2BIG) return -1;
  // EINVAL: an incomplete sequence at the end; the caller passes it again with more input.
  return *outlen;
}

// Each direction has its own thread_local converter, since a descriptor is tied to the pair of
// encodings it was opened with.
iconv_t OpenGbkToUtf8() {
  static thread_local Converter c;
  return Open(c, "UTF-8", "GBK");
}

iconv_t OpenUtf8ToGbk() {
  static thread_local Converter c;
  return Open(c, "GBK", "UTF-8");
}

}  // namespace

int GbkToUtf8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return Convert(OpenGbkToUtf8, out, outlen, in, inlen);
}

int Utf8ToGbk(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return Convert(OpenUtf8ToGbk, out, outlen, in, inlen);
}

}  // namespace xml
}  // namespace zu

namespace {

// The handler registered when the library loaded; looked up by name for any other encoding.
xmlCharEncodingHandlerPtr g_gbkHandler = nullptr;

// The match is exact: "gbk" in lower case goes to libxml2's own lookup.
xmlCharEncodingHandlerPtr FindHandler(const char* encoding) {
  if (g_gbkHandler != nullptr && encoding != nullptr && strcmp(encoding, "GBK") == 0) {
    return g_gbkHandler;
  }
  return xmlFindCharEncodingHandler(encoding);
}

}  // namespace

unsigned char* ConvertInput(const char* in, const char* encoding) {
  if (in == nullptr) return nullptr;
  xmlCharEncodingHandlerPtr handler = FindHandler(encoding);
  if (handler == nullptr || handler->input == nullptr) {
    printf("ConvertInput: no encoding handler found for '%s'\n", encoding ? encoding : "");
    return nullptr;
  }
  size_t n = 0;
  while (in[n] != 0 && (unsigned char)in[n] < 0x80) ++n;
  if (in[n] == 0) {  // ASCII reads the same in both encodings
    unsigned char* copy = (unsigned char*)xmlMalloc(n + 1);
    if (copy == nullptr) {
      printf("ConvertInput: no mem");
      return nullptr;
    }
    memcpy(copy, in, n + 1);
    return copy;
  }
  size_t total = n + strlen(in + n);
  // The largest total accepted, 1073741808, gives an outSize of 2147483617, just under INT_MAX.
  if (total > 0x3ffffff0) {  // the doubled size must fit an int
    printf("ConvertInput: no mem");
    return nullptr;
  }
  int size = (int)total + 1;
  // For 3 bytes of text, size is 4 and outSize 7. A two-byte GBK character needs at most three
  // bytes in UTF-8, so doubling leaves room.
  int outSize = size * 2 - 1;
  unsigned char* out = (unsigned char*)xmlMalloc((size_t)outSize);
  if (out == nullptr) {
    printf("ConvertInput: no mem");
    return nullptr;
  }
  int temp = size - 1;
  int ret = handler->input(out, &outSize, (const unsigned char*)in, &temp);
  // temp now holds the bytes consumed, and the sum is zero only when that is the whole text. If 3
  // bytes end in half a character, temp is 2 and 2 - 4 + 1 = -1, so the text is refused though ret
  // is not negative.
  if (ret < 0 || temp - size + 1 != 0) {
    if (ret < 0) {
      printf("ConvertInput: conversion wasn't successful.");
    } else {
      printf("ConvertInput: conversion wasn't successful. converted: %i octets.\n", temp);
    }
    xmlFree(out);
    return nullptr;
  }
  // outSize is now the bytes written, and one more is needed for the NUL. A failed realloc leaves
  // the old block alive, hence the xmlFree.
  unsigned char* shrunk = (unsigned char*)xmlRealloc(out, (size_t)outSize + 1);
  if (shrunk == nullptr) {
    xmlFree(out);
    printf("ConvertInput: no mem");
    return nullptr;
  }
  shrunk[outSize] = 0;
  return shrunk;
}

// Mirrors ConvertInput but allocates with malloc, because callers release the result with free().
// The handler is called directly, so a character it reports with -2 fails the whole call instead
// of becoming a character reference.
char* ConvertOutput(const unsigned char* in, const char* encoding) {
  if (in == nullptr) return nullptr;
  xmlCharEncodingHandlerPtr handler = FindHandler(encoding);
  if (handler == nullptr || handler->output == nullptr) {
    printf("ConvertFrom: no encoding handler found for '%s'\n", encoding ? encoding : "");
    return nullptr;
  }
  size_t n = 0;
  while (in[n] != 0 && in[n] < 0x80) ++n;
  if (in[n] == 0) {  // ASCII reads the same in both encodings
    char* copy = (char*)malloc(n + 1);
    if (copy == nullptr) {
      printf("ConvertFrom: no mem");
      return nullptr;
    }
    memcpy(copy, in, n + 1);
    return copy;
  }
  size_t total = n + strlen((const char*)in + n);
  if (total > 0x3ffffff0) {  // the doubled size must fit an int
    printf("ConvertFrom: no mem");
    return nullptr;
  }
  int size = (int)total + 1;
  int outSize = size * 2 - 1;
  char* out = (char*)malloc((size_t)outSize);
  if (out == nullptr) {
    printf("ConvertFrom: no mem");
    return nullptr;
  }
  int temp = size - 1;
  int ret = handler->output((unsigned char*)out, &outSize, in, &temp);
  if (ret < 0 || temp - size + 1 != 0) {
    if (ret < 0) {
      printf("ConvertFrom: conversion wasn't successful.");
    } else {
      printf("ConvertFrom: conversion wasn't successful. converted: %i octets.\n", temp);
    }
    free(out);
    return nullptr;
  }
  char* shrunk = (char*)realloc(out, (size_t)outSize + 1);
  if (shrunk == nullptr) {
    free(out);
    printf("ConvertFrom: no mem");
    return nullptr;
  }
  shrunk[outSize] = 0;
  return shrunk;
}

// Registers the "GBK" handler with libxml2 when the library is loaded.
class CXMLLIB__G {
 public:
  // libxml2 is initialised first so that its handler table is ready when the handler is added.
  CXMLLIB__G() {
    xmlInitParser();
    g_gbkHandler = xmlNewCharEncodingHandler("GBK", zu::xml::GbkToUtf8, zu::xml::Utf8ToGbk);
  }
  ~CXMLLIB__G() {
    // Cleared before the cleanup frees the registered handlers, so that FindHandler cannot return
    // a freed one.
    g_gbkHandler = nullptr;
    xmlCleanupCharEncodingHandlers();
    xmlCleanupParser();
    xmlMemoryDump();
  }
};

CXMLLIB__G gXMLLIB;
