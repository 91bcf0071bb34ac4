#ifndef ZU_TYPES_ZUDCXMLASSIST_H
#define ZU_TYPES_ZUDCXMLASSIST_H

// The container XML form (DC XML): any IDataContainer as an XML text, and containers built
// back from such a text or file. GBK at this interface; the text declares encoding "GBK" and
// has no indentation.
//
//   <Alarm><Name>Alarm</Name><Level Type="1" Len="1" Index="0">3</Level></Alarm>
//
// - The root is named by the container's RTSName() when not empty, else by its Name() ("root"
//   when both are empty); its first child "Name" holds that name.
// - Then one element per member in index order, named by the member, with the attributes Type
//   (the tag, arrays with 0x10000), Len (nLen) and Index (the position), holding: int "%d";
//   float "%f"; bool "1"/"0"; string its first 1,024 bytes; byte block its bytes up to the
//   first NUL; time "%04hu-%02hu-%02hu %02hu:%02hu:%02hu.%03hu" (no day of week); variant its
//   text (1,024 bytes at most); a nested container a Name child and its members; arrays one
//   "value" child per element. Texts are cut only on whole GBK characters.
//
// Reading: a root whose Name text is a registered run-time structure gives that structure,
// filled member by member from the elements of its own members; any other text gives a
// DataContainer named by the Name text (63 bytes at most), with members numbered in element
// order. Times read back have day of week 0; absent attributes read 0. A byte block read into
// a DataContainer is never longer than its text and the NUL after it (nor than Len): the
// writer writes the bytes up to the first NUL, so a block of Len 6 holding "abc" reads back as
// the 4 bytes "abc\0", and a Len of 2147483647 over the text "x" as 2 bytes. A registered
// structure's block keeps its own size.
//
// Bounds: a text from memory is read within the bounds of xml/ZuXml.h (its size, elements,
// nodes, attributes on an element and namespaces in scope), a file within its depth bound.
//
// Depth: a text is read to ZU_XML_MAX_DEPTH (512, xml/ZuXml.h) levels of elements, from
// memory and from files alike; a deeper one does not parse (1). The readers walk a document
// of that depth, and the writers write the deepest container they accept, in 160 KiB of stack
// on x86_64 (about 300 bytes a level; less on 32-bit ARM, about twice as much under the
// address sanitizer): a thread that reads or writes containers that deep needs 192 KiB or
// more (256 KiB leaves room for its caller; the default thread stack holds it easily). A
// container whose text would be deeper (about 510 nested containers, half as many through
// arrays of containers) is refused by the writers (2): what they write reads back.
//
// Results: 0 done; 1 no root element (a text that does not parse; the out-pointer is NULL);
// 2 a null path or container, a file that cannot be saved, a member or root name that is no
// XML name, a text the document refuses, an array with a negative Len or fewer children than
// its Len, an unregistered name for GetSDS, a registered name that is no container, memory
// that runs out (a DataContainer that could not take a member: the read fails, it never
// answers 0 with members missing). A reader that fails after creating its container leaves it, partly filled,
// with the caller, who destroys it through its virtual destructor; `buffer` from Set is NULL
// on every failure and is otherwise released with delete[].

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "types/ZuDataContainer.h"

class ZU_API ICZuDCXMLAssist {
 public:
  // Writes the container's text to a temporary file beside szFileName (".~zu.<pid>.<n>", the
  // next free number; the temporaries that killed saves left there are removed first: those of
  // ended processes and of this one at once, another live process's once ten minutes old (a
  // program that saves without locking may be writing it), while one that a save is writing
  // now stays, so no number of leftovers makes a save fail), syncs it and renames it over the
  // file: the file holds the old text or the whole new one. The old file stays on any failure, and a
  // failed save to a new name leaves nothing. A new file gets 0666 less the umask, a file
  // replaced keeps its permissions; a link is written through to its target.
  static ZuErr SaveFile(IDataContainer* sds, const char* szFileName);
  // Read a file like Get, GetSDS and GetDC.
  static ZuErr LoadFile(IDataContainer*& sds, const char* szFileName);
  static ZuErr LoadSDS(IDataContainer*& sds, const char* szFileName);
  static ZuErr LoadDC(IDataContainer*& sds, const char* szFileName);
  // The container's text, allocated with new[].
  static ZuErr Set(IDataContainer* sds, char*& buffer);
  // A registered structure when the root's Name is registered, else a DataContainer.
  static ZuErr Get(IDataContainer*& sds, char* buffer);
  // Fills sds when it is not NULL, else a new instance of the registered structure named by
  // the root's Name text.
  static ZuErr GetSDS(IDataContainer*& sds, char* buffer);
  // Always a new DataContainer, whatever the registry holds.
  static ZuErr GetDC(IDataContainer*& sds, char* buffer);
};

#endif
