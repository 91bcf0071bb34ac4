#ifndef ZU_TORVU_XML_ZUXMLBOUNDS_H
#define ZU_TORVU_XML_ZUXMLBOUNDS_H

// The one scan that bounds outside XML text before a parser sees it, shared by the XML layer
// (zuXmlTextWithinBounds) and the configuration store's streams.

#include <stddef.h>

namespace zu {
namespace xml {

// One linear pass over len bytes: false when the text is longer than maxText, holds more than
// maxElements start tags, or an element with more than maxAttributes attributes. Comments,
// processing instructions, declarations and character data sections are skipped whole.
bool TextWithin(const char* text, size_t len, size_t maxText, size_t maxElements,
                size_t maxAttributes);

}  // namespace xml
}  // namespace zu

#endif
