#ifndef ZU_OS_ZUEXCEPTION_H
#define ZU_OS_ZUEXCEPTION_H

// Exception reports: time-stamped texts appended to one process-wide file
// ("default_exception.log" in the working directory by default), or handed to a host callback
// instead. Also the two exception types the house catch blocks catch.

#include "os/ZuErr.h"
#include "os/ZuExport.h"

// Host sink for report texts; when installed, it replaces the file entirely.
typedef ZuErr (*PEXCEPTIONLOGFUN)(const char* text);

class ZuExceptionData;

class ZU_API CZuException {
 public:
  CZuException();
  CZuException(const CZuException& other);
  // Takes a copy of the other's info lines and stack text (self-assignment is harmless).
  CZuException& operator=(CZuException& other);
  ~CZuException();

  // Log file for the whole process; relative names are resolved at each write. 0 (2 for null).
  static ZuErr SetLogFileName(const char* szFileName);
  // Installs (null removes) the callback that receives every report instead of the file.
  static void SetLogSaveFunc(PEXCEPTIONLOGFUN pFun);

  // Appends one info line (at most 1,023 characters); 0.
  ZuErr AddInfoFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes the info lines as one report between two rules; the lines are kept; 0.
  ZuErr SaveInfo();
  // Writes one formatted text (at most 10,239 characters) as a report; 0.
  static ZuErr SaveFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // Writes a report with an empty text (the time stamp alone); 0.
  static ZuErr SaveStackInfo();

 private:
  ZuExceptionData* m_pZuExceptionData;
};

// Base of structured exceptions: name, description and stack text. No virtual destructor.
class ZU_API CZuStructuredException {
 public:
  virtual const char* GetName() const;
  // Empty text into the buffer; 2 for a null buffer or a size of 0 or less.
  virtual ZuErr GetDescription(char* buffer, int size) const;
  virtual ZuErr GetStackInfo(char* buffer, int size) const;
};

#endif
