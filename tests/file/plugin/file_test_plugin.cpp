// A minimal plug-in: one unmangled export.
#include "os/ZuExport.h"

ZU_EXTERN_C ZU_API int zuFileTestPluginAnswer() { return 42; }
