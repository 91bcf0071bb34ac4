#include "types/CommonObj.h"

namespace VIR_ORUROZIRO {

const char* CommonObj::GetConvertXml() { return nullptr; }

const char* CommonObj::GetConvertJson() { return nullptr; }

}  // namespace VIR_ORUROZIRO
