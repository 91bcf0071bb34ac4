#ifndef ZU_TORVU_XML_ZUXMLENCODING_H
#define ZU_TORVU_XML_ZUXMLENCODING_H

// The "GBK" character-encoding handler of libxml2 and the text conversions of the XML layer.

namespace zu {
namespace xml {

// libxml2 handler functions (out, &outlen, in, &inlen): bytes written, or -1 when the output
// is full, -2 on a sequence the other side cannot hold (libxml2 then writes a character
// reference on output, or fails the parse on input).
int GbkToUtf8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen);
int Utf8ToGbk(unsigned char* out, int* outlen, const unsigned char* in, int* inlen);

}  // namespace xml
}  // namespace zu

// GBK -> UTF-8 through the registered handler named by `encoding`; the result is freed with
// xmlFree. Null on failure (the reason is printed).
unsigned char* ConvertInput(const char* in, const char* encoding);
// UTF-8 -> GBK; the result is freed with free(). Null on failure (the reason is printed).
char* ConvertOutput(const unsigned char* in, const char* encoding);

#endif
