#ifndef ZU_TORVU_XML_ZUXMLBOUNDS_H
#define ZU_TORVU_XML_ZUXMLBOUNDS_H

// Outside XML text read by libxml2 within the bounds of ZuXml.h for readers of this library
// that build trees of their own (the configuration store's Mini-XML tree): the parse that
// counts is the parse that builds, so what is bounded is what is read.

#include <stddef.h>

namespace zu {
namespace xml {

// What the parser meets, in document order. Names, texts and values are UTF-8 (as the
// parser holds them), NUL-terminated; a text may come in pieces. False stops the parse.
class TextEvents {
 public:
  virtual ~TextEvents() {}
  // The name as written (prefix:local); attrs holds name, value, name, value..., then null,
  // namespace declarations first as xmlns and xmlns:prefix attributes.
  virtual bool Start(const char* name, const char* const* attrs) = 0;
  virtual bool End() = 0;
  // reference: the text is one character given by a character reference (&#32;), which a
  // reader may tell from the same character written out.
  virtual bool Text(const char* text, size_t len, bool reference) = 0;
  virtual bool Comment(const char* text) = 0;
  virtual bool Instruction(const char* target, const char* data) = 0;
  virtual bool Cdata(const char* text, size_t len) = 0;
};

// Parses len bytes of text in the encoding given ("UTF-8"; it overrides the text's
// declaration) as LoadFromXML does, counting elements, nodes, attributes, namespaces in scope
// and depth in the parser's own callbacks and stopping at the first past a bound, and hands
// each node to events. Refused besides: a DOCTYPE of any kind. True when the whole text was
// read, well-formed, within the bounds and every event answered true.
bool ParseEvents(const char* text, size_t len, const char* encoding, size_t maxElements,
                 size_t maxAttributes, TextEvents& events);

}  // namespace xml
}  // namespace zu

#endif
