#ifndef ZU_TORVU_XML_ZUXMLBOUNDS_H
#define ZU_TORVU_XML_ZUXMLBOUNDS_H

// Bounds of outside XML text for readers of this library that build their trees with another
// parser (the configuration store's Mini-XML, which checks an element's attributes against
// each other with a cost that grows with their square and cannot be stopped half-way).

#include <stddef.h>

namespace zu {
namespace xml {

// Parses len bytes of text in the encoding given ("GBK", "UTF-8"; it overrides the text's
// declaration) with libxml2 as LoadFromXML does (the parser counting elements, attributes and
// depth itself and stopping at the first past a bound; declarations refused) and throws the
// tree away: true when the text is well-formed within the bounds.
bool ParsesWithin(const char* text, size_t len, const char* encoding, size_t maxElements,
                  size_t maxAttributes);

}  // namespace xml
}  // namespace zu

#endif
