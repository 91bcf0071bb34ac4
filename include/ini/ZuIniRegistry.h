#ifndef ZU_INI_ZUINIREGISTRY_H
#define ZU_INI_ZUINIREGISTRY_H

// The INI-file library (libini.so, namespace INI): a whole INI file held in memory.
//
// File form: "[section]" lines and "key=value" lines, as people write them: blanks and tabs
// at the start of a line, around a section name, around a key and around the '=' are not part
// of the name or the value ("  [ net ]", "  knet_log = /tmp/k.log"). A key line is split at
// its first '='; the value keeps every other byte after it (GBK or anything else, blanks
// inside or at its end and a trailing "\r" included). A section line begins with '[' and ends
// with ']' (blanks, tabs and "\r" after the ']' are allowed); its name is everything between
// the first '[' and the last ']'. Keys that come before any section line belong to the
// section with the empty name. Other lines are ignored. Section and key names are trimmed of
// blanks and tabs and lower-cased on reading and on every lookup; values are kept as they
// are. A later duplicate key replaces the earlier one; repeated sections merge.
//
// What could not be read back as it was set is refused, so that no value can add keys or
// sections to the file: a section name holding a CR or an LF; a key holding a CR, an LF or a
// '=', or beginning with '['; a value holding a CR or an LF, or beginning with a blank or a
// tab. A section name may hold '[' and ']' ("[cam[1]]" is the section "cam[1]"), since its
// line's last ']' ends it. operator[] of a refused name gives a detached section or attribute
// that is never stored or written; assigning a refused value (attribute::operator=) leaves the
// attribute as it was, and a key that operator[] created only for that assignment is not
// written: the file stays as it was.
//
// Writing puts the keys of the empty-named section first (without a header; "[]" when it
// has no keys), then every section as "[name]" followed by its "key=value" lines, sections
// and keys in name order.
// The file is replaced as a whole: the text goes to a temporary file beside it, which is
// then renamed over the old one, so a reader never sees a half-written file. The temporary is
// ".~zu.<pid>.<n>" (the next free number); each save removes those that killed saves left
// beside the file: those of ended processes and of this one at once, another live process's
// once ten minutes old (one that a save is writing now stays), so no number of leftovers makes
// a save fail.

#include <iosfwd>
#include <map>
#include <string>

#include "os/ZuExport.h"

namespace INI {

// Lower-cases a name in place: every byte for which isupper holds gets the bit 0x20.
ZU_API void make_lowercase(std::string& name);
// A section or key name as the file holds it: blanks and tabs around it dropped, lower-cased.
ZU_API void normalize_name(std::string& name);
// Whether a section name, key or value can be written and read back as it is (see above).
ZU_API bool valid_section_name(const std::string& name);
ZU_API bool valid_key(const std::string& key);
ZU_API bool valid_value(const std::string& value);

// The library's tracing stream: every insertion does nothing.
class Debug {
 public:
  template <typename T>
  Debug& operator<<(const T&) {
    return *this;
  }
  typedef std::ostream& (*Manipulator)(std::ostream&);
  Debug& operator<<(Manipulator) { return *this; }
};

// One value. A value that was never assigned reads as the empty text.
class ZU_API attribute {
 public:
  attribute();
  attribute(const attribute& other);
  ~attribute();
  attribute& operator=(const attribute& other);
  attribute& operator=(int value);
  // A value that valid_value refuses leaves the attribute as it was.
  attribute& operator=(const std::string& value);
  attribute& operator=(const char* value);  // null assigns the empty text

  // The value as text.
  const std::string& str() const { return m_value; }
  operator std::string() const { return m_value; }

 private:
  friend class registry;
  // kCreated: made empty by a lookup (written as "key="); kSet: read or assigned;
  // kRefused: made by a lookup whose only assignment was refused (not written).
  enum State { kCreated, kSet, kRefused };
  std::string m_value;
  State m_state;
};

// The keys of one section, in name order.
class ZU_API section {
 public:
  typedef std::map<std::string, attribute> map_type;
  typedef map_type::iterator iterator;
  typedef map_type::const_iterator const_iterator;

  section();
  section(const section& other);
  ~section();
  section& operator=(const section& other);

  // The attribute of a key (normalized first), created empty when absent. A refused key
  // gives a detached, empty attribute that is not stored.
  attribute& operator[](std::string key) {
    normalize_name(key);
    m_debug << "*** Entering section::operator[] ***";
    if (!valid_key(key)) {
      m_detached = attribute();
      return m_detached;
    }
    return m_keys[key];
  }
  // Looks a key up (normalized first) without creating it; end() when absent.
  iterator find(std::string key) {
    normalize_name(key);
    return m_keys.find(key);
  }
  const_iterator find(std::string key) const {
    normalize_name(key);
    return m_keys.find(key);
  }
  iterator begin() { return m_keys.begin(); }
  iterator end() { return m_keys.end(); }
  const_iterator begin() const { return m_keys.begin(); }
  const_iterator end() const { return m_keys.end(); }
  size_t size() const { return m_keys.size(); }
  void clear();
  // Copies every key and attribute of another section into this one (existing keys are
  // replaced, others kept).
  void copy(const section& other);

 private:
  friend class registry;
  map_type m_keys;
  Debug m_debug;
  attribute m_detached;  // what operator[] gives for a refused key
};

// A whole INI file in memory: sections in name order.
class ZU_API registry {
 public:
  typedef std::map<std::string, section> map_type;
  typedef map_type::iterator iterator;
  typedef map_type::const_iterator const_iterator;

  // Reads the file at once when bReadNow is set; the destructor writes it back when
  // bWriteOnDestroy is set.
  registry(const std::string& fileName, bool bReadNow, bool bWriteOnDestroy);
  ~registry();

  // The section of a name (normalized first), created empty when absent. A refused name
  // gives a detached, empty section that is not stored.
  section& operator[](std::string name) {
    normalize_name(name);
    m_debug << "*** Entering registry::operator[] ***";
    if (!valid_section_name(name)) {
      m_detached.clear();
      return m_detached;
    }
    return m_sections[name];
  }
  iterator find(std::string name) {
    normalize_name(name);
    return m_sections.find(name);
  }
  iterator begin() { return m_sections.begin(); }
  iterator end() { return m_sections.end(); }
  const_iterator begin() const { return m_sections.begin(); }
  const_iterator end() const { return m_sections.end(); }
  size_t size() const { return m_sections.size(); }
  void clear();

  // Read or write the registry's own file; nothing (false) when it has no name.
  bool file_read() { return m_fileName.empty() ? false : file_read(m_fileName); }
  bool file_write() { return m_fileName.empty() ? false : file_write(m_fileName); }
  // Merge the sections of a file into the registry; false when the file cannot be read
  // (the registry is then unchanged) or the name is empty.
  bool file_read(const std::string& fileName);
  // Replace a file by the registry's text; false when the name is empty or the file cannot
  // be written (the old file is then left as it was).
  bool file_write(const std::string& fileName) const;

  // Parse / produce the file text (what file_read and file_write read and write).
  void parse(const std::string& text);
  std::string text() const;

  const std::string& file_name() const { return m_fileName; }

 private:
  registry(const registry&) = delete;
  registry& operator=(const registry&) = delete;

  map_type m_sections;
  bool m_bWriteOnDestroy;
  std::string m_fileName;
  Debug m_debug;
  section m_detached;  // what operator[] gives for a refused name
};

}  // namespace INI

#endif
