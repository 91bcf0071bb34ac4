// The remote configuration's function interface: Config_* over a handle, DAD_Ezadiz_* over the
// handle that VAZ_UVE_Init keeps.

#include <new>

#include "DAD_Ezadiz/IVEConfig.h"
#include "SDK/RazSdkModules.h"

using DAD_EZADIZ::CIVEConfig;

namespace {

// What a HANDLE_DAD_Ezadiz points to: the handle leads to this holder, which owns the
// configuration object.
struct ConfigHolder {
  CIVEConfig* pConfig;
};

// A null handle gives a null object, so the functions below need one test to answer
// ZU_ErrParamerErr. The DAD_Ezadiz_* calls depend on this when the module handle is null.
CIVEConfig* Config(HANDLE_DAD_Ezadiz h) {
  return h != nullptr ? static_cast<ConfigHolder*>(h)->pConfig : nullptr;
}

HANDLE_DAD_Ezadiz Global() { return RazSdkModuleHandle(kRazConfig); }

}  // namespace

HANDLE_DAD_Ezadiz Config_Create(HANDLE_VID_IDE_SDK hNetSdk) {
  ConfigHolder* holder = new (std::nothrow) ConfigHolder{nullptr};
  if (holder == nullptr) return nullptr;
  holder->pConfig = new (std::nothrow) CIVEConfig(hNetSdk);
  // One path cleans up after both failures: deleting a null pConfig does nothing, and a failed
  // Init has already withdrawn the commands it registered.
  if (holder->pConfig == nullptr || holder->pConfig->Init() != ZU_ErrSuccess) {
    delete holder->pConfig;
    delete holder;
    return nullptr;
  }
  return holder;
}

// The handle stays valid afterwards and still has to be given to Config_Destroy, whose own
// withdrawal then finds nothing left to do.
void Config_Withdraw(HANDLE_DAD_Ezadiz h) {
  CIVEConfig* c = Config(h);
  if (c != nullptr) c->Withdraw();
}

void Config_Destroy(HANDLE_DAD_Ezadiz h) {
  if (h == nullptr) return;
  ConfigHolder* holder = static_cast<ConfigHolder*>(h);
  // The destructor withdraws commands that are still registered, so without an earlier
  // Config_Withdraw this step calls into the network SDK.
  delete holder->pConfig;
  delete holder;
}

ZuErr Config_RegConfig(HANDLE_DAD_Ezadiz h, HZUConfig hCfg, ZuConfigEventCallBack cb,
                       void* pUserData) {
  CIVEConfig* c = Config(h);
  return c != nullptr ? c->RegConfig(hCfg, cb, pUserData) : ZU_ErrParamerErr;
}

ZuErr Config_SetConfigItem(HANDLE_DAD_Ezadiz h, tagRAZConnHndl hConn, const char* szKey,
                           const char* szFormat, va_list args) {
  CIVEConfig* c = Config(h);
  return c != nullptr ? c->SetConfigItem(hConn, szKey, szFormat, args) : ZU_ErrParamerErr;
}

// On success the caller owns both texts, which come from new[] and go back through
// Config_DestoryConfigStream.
ZuErr Config_GetConfigStream(HANDLE_DAD_Ezadiz h, tagRAZConnHndl hConn, char** pszValStream,
                             char** pszAttStream) {
  CIVEConfig* c = Config(h);
  return c != nullptr ? c->GetConfigStream(hConn, pszValStream, pszAttStream) : ZU_ErrParamerErr;
}

ZuErr Config_DestoryConfigStream(HANDLE_DAD_Ezadiz h, char* szValStream, char* szAttStream) {
  // The handle is only tested, not used. When it is null nothing is freed and the caller still
  // owns both texts.
  if (Config(h) == nullptr) return ZU_ErrParamerErr;
  delete[] szValStream;
  delete[] szAttStream;
  return ZU_ErrSuccess;
}

ZuErr Config_SetConfigStream(HANDLE_DAD_Ezadiz h, tagRAZConnHndl hConn, const char* szValStream,
                             const char* szAttStream) {
  CIVEConfig* c = Config(h);
  return c != nullptr ? c->SetConfigStream(hConn, szValStream, szAttStream) : ZU_ErrParamerErr;
}

ZuErr DAD_Ezadiz_RegConfig(HZUConfig hCfg, ZuConfigEventCallBack cb, void* pUserData) {
  return Config_RegConfig(Global(), hCfg, cb, pUserData);
}

// Turns the variable arguments into a va_list for Config_SetConfigItem. The result is kept in err
// so that va_end runs whatever the outcome.
ZuErr DAD_Ezadiz_SetConfigItem(tagRAZConnHndl hConn, const char* szKey, const char* szFormat,
                               ...) {
  va_list args;
  va_start(args, szFormat);
  ZuErr err = Config_SetConfigItem(Global(), hConn, szKey, szFormat, args);
  va_end(args);
  return err;
}

ZuErr DAD_Ezadiz_GetConfigStream(tagRAZConnHndl hConn, char** pszValStream, char** pszAttStream) {
  return Config_GetConfigStream(Global(), hConn, pszValStream, pszAttStream);
}

// Needs no module: the texts are plain arrays.
ZuErr DAD_Ezadiz_DestoryConfigStream(char* szValStream, char* szAttStream) {
  delete[] szValStream;
  delete[] szAttStream;
  return ZU_ErrSuccess;
}

ZuErr DAD_Ezadiz_SetConfigStream(tagRAZConnHndl hConn, const char* szValStream,
                                 const char* szAttStream) {
  return Config_SetConfigStream(Global(), hConn, szValStream, szAttStream);
}
