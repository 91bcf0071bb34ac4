#ifndef ZU_PAVLO_COMMONOBJTAGS_H
#define ZU_PAVLO_COMMONOBJTAGS_H

#include "types/ZuDataTypes.h"

// The array tags a common object can hold.
namespace VIR_ORUROZIRO_BASE {
const unsigned kArrInt = DC_TYPE_ARRAY | DC_TYPE_INT;
const unsigned kArrFloat = DC_TYPE_ARRAY | DC_TYPE_FLOAT;
const unsigned kArrString = DC_TYPE_ARRAY | DC_TYPE_STRING;
const unsigned kArrTime = DC_TYPE_ARRAY | DC_TYPE_TIME;
const unsigned kArrBool = DC_TYPE_ARRAY | DC_TYPE_BOOL;
}  // namespace VIR_ORUROZIRO_BASE

#endif
