// A plug-in whose loading registers the run-time structure "PluginStruct".
#include "types/ZuRunTimeStruct.h"

namespace {

class PluginStruct : public IZuRunTimeStruct {
 public:
  const char* RTSName() override { return "PluginStruct"; }
};

IZuRunTimeStruct* NewPluginStruct() { return new PluginStruct(); }

CRunTimeStructRegistor g_registor("PluginStruct", &NewPluginStruct);

}  // namespace
