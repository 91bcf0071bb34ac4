#ifndef ZU_MESCA_SDK_RAZSDKMODULES_H
#define ZU_MESCA_SDK_RAZSDKMODULES_H

// The module handles that VAZ_UVE_Init keeps, for the modules' process-wide functions.

enum RazSdkModule { kRazLogger = 0, kRazStatus = 1, kRazNETTool = 2, kRazConfig = 3 };

// The module's handle, null before VAZ_UVE_Init or after VAZ_UVE_UnInit.
void* RazSdkModuleHandle(int which);

#endif
