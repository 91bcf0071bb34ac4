#ifndef ZU_MESCA_NETTOOL_NETTOOLMODULE_H
#define ZU_MESCA_NETTOOL_NETTOOLMODULE_H

// The file-transfer tool as a module of the SDK facade's module table.

#include "raz/RazNetTool.h"

// Create and destroy functions in the facade's module form (the extra arguments are unused).
void* NetToolModuleCreate(HANDLE_VID_IDE_SDK net, int nMaxSaveFileDay, int nMaxFileSize,
                          const char* szFilePath);
void NetToolModuleDestroy(void* tool);
// The facade's tool handle (made by VAZ_UVE_Init), or NULL.
HANDLE_VID_IDE_Tool RazFacadeNetTool();

#endif
