#ifndef ZU_TORVU_CONFIG_ZUCFGTEXT_H
#define ZU_TORVU_CONFIG_ZUCFGTEXT_H

// Byte-level rules of the configuration store, free of any document: the GBK mapping that
// lets a stock UTF-8 parser read GBK text, the readability test that every name and text of a
// document passes, and GBK-aware cutting and key splitting.
//
// Mapping: outside UTF-16 input (a leading FE FF or FF FE), a byte 0x80-0xFD and the byte
// after it (or 0xFE and a trail 0x40-0xFE) become the UTF-8 form of the code point
// (b1 << 8) | b2. Parsed names and texts are mapped back: every character above 127 gives
// two bytes, bits 8-15 then 0-7.

#include <cstddef>
#include <string>
#include <vector>

namespace zucfg {

constexpr int kMaxDepth = 128;

// GBK document bytes into the parser's input. False for bytes that cannot be mapped (a lone
// lead byte at the end, 0xFE without a trail, 0xFF).
bool GbkToParser(const char* text, size_t len, std::string& out);
// A parsed UTF-8 text back into bytes. False for a character that gives no two bytes of its
// own (a high byte of 0, code points above 0xFFFF) or broken UTF-8.
bool ParserToGbk(const char* text, std::string& out);

// The same for a peer's text read by libxml2, which takes no surrogate or private code point
// in a name: a mapped pair becomes 0x10000 + ((b1 << 8) | b2), a four-byte form. Back from
// the parser, such a character gives its two bytes again, any other above 127 (a character
// reference) two bytes as in ParserToGbk. UTF-16 input is refused.
bool GbkToPeerParser(const char* text, size_t len, std::string& out);
bool PeerParserToGbk(const char* text, size_t len, std::string& out);

enum class TextKind {
  kName,   // element name: no blank, & < > " ' /, no leading ! or ?
  kWord,   // text of a loaded document: no blank
  kValue,  // stored value, description or default (blanks already held as '&')
};
// Control bytes and broken GBK characters are refused in every kind.
bool Readable(const char* s, size_t len, TextKind kind);

// The longest prefix of at most max bytes that does not split a GBK character.
size_t GbkCut(const char* s, size_t len, size_t max);

// Names of a key split at backslashes that are not GBK trail bytes; empty names skipped.
// False for a key that is refused (blank, unreadable name, deeper than kMaxDepth, empty).
bool SplitKey(const char* key, std::vector<std::string>& names);

}  // namespace zucfg

#endif
