#ifndef ZU_SKARN_VDOASSISTANT_VDORWCUT_H
#define ZU_SKARN_VDOASSISTANT_VDORWCUT_H

// Table wrappers whose last query's rows a rebuild of the manager's connection took away.
// Such a wrapper reads as failed (IsError, GetLastError code kVdoErrResultCut, IsReachEnd,
// MoveNext false, GetRecordCount -1) until its next statement or query, a new set, or its
// end. The wrapper's public layout has no room for the mark: it is kept beside it.

#include "database/ZuMultiPlateVdo.h"

void zuVdoRWMarkCut(const CVdoRW* rw);

#endif
