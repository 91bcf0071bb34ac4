/*
 * Declares the older names from one table of rows. ZU_COMPAT_FORWARDS passes its rows to whatever
 * macro is given as X; the expansion below takes the older name, result and parameters, while the
 * current name and the argument list are there for an expansion that writes the bodies.
 * Declarations and bodies made from the same rows cannot drift apart. The table stays defined
 * after the header for that use. Its rows name types from the included headers, so those come
 * first. Functions whose types need converting, or that take variable arguments, do not fit a row
 * and are declared by hand after the table.
 */
#ifndef ZU_COMPAT_ZUCOMPATIBLE_H
#define ZU_COMPAT_ZUCOMPATIBLE_H

// Older names of the libtorvu function interface, for applications built against that
// generation. Each is an unmangled function whose whole body is one call of the current
// function with the same arguments, returning its result; they keep no state and add no
// checks. Include this header only to build such an application: no other header of the
// family includes it, and nothing inside the libraries calls these names.

#include "alg/ZuDesMath.h"
#include "alg/ZuExpress.h"
#include "alg/ZuGeometry.h"
#include "file/ZuFile.h"
#include "file/ZuFileDel.h"
#include "file/ZuPathMonitor.h"
#include "network/ZuHostNet.h"
#include "network/ZuKNet.h"
#include "network/ZuNetEvaluate.h"
#include "network/ZuUdp.h"
#include "os/ZuExport.h"
#include "os/ZuMemPool.h"
#include "os/ZuOs.h"
#include "thread/ZuThread.h"
#include "time/ZuTime.h"
#include "types/ZuDataContainer.h"
#include "types/ZuQueue.h"
#include "xml/ZuConfig.h"
#include "xml/ZuXmlApi.h"

// X(older name, current function, result, (parameters), (arguments)): the older name has
// exactly the current function's type.
#define ZU_COMPAT_FORWARDS(X) \
  X(DAT_wait, zuOsDatWait, void, (Uint32 waitId), (waitId)) \
  X(RegTextOut, zuRegTextOut, ZuErr, (ZuTextOutCallback pCB), (pCB)) \
  X(ZU_CACHE_invL2, zuCacheInvL2, void, (void* blockPtr, int byteCnt, int wait), (blockPtr, byteCnt, wait)) \
  X(ZU_DAT_copy, zuDatCopy, int, (void* srcBuff, void* dstBuff, int byteCnt), (srcBuff, dstBuff, byteCnt)) \
  X(ZU_DAT_copy1d, zuDatCopy1d, int, (void* srcBuff, void* dstBuff, int byteCnt), (srcBuff, dstBuff, byteCnt)) \
  X(ZU_DAT_copy2d, zuDatCopy2d, int, (int type, void* srcBuff, void* dstBuff, int lineLen, int lineCnt, int linePitch), (type, srcBuff, dstBuff, lineLen, lineCnt, linePitch)) \
  X(ZU_DAT_wait, zuDatWait, void, (int waitId), (waitId)) \
  X(zuGBKToUnicode, zuGbkToUnicode, int, (const char* in, int in_len, wchar_t* out, int out_max), (in, in_len, out, out_max)) \
  X(zuGetDeviceID, zuGetDeviceId, ZuErr, (char* DeviceID), (DeviceID)) \
  X(zuUnicodeToGBK, zuUnicodeToGbk, int, (const wchar_t* in, int in_len, char* out, int out_max), (in, in_len, out, out_max)) \
  X(zuThreadGetStop, zuThreadIsStop, int, (HZUThread hThread), (hThread)) \
  X(GetMonthDays, zuGetMonthDays, int, (int lYear, int lMonth), (lYear, lMonth)) \
  X(zuIsTimeValidHMS_ms, zuIsTimeValidHmsMs, int, (ZuSystemTime st), (st)) \
  X(zuIsTimeValidYMD, zuIsTimeValidYmd, int, (ZuSystemTime st), (st)) \
  X(zuSystemTimeFormatYMD, zuSystemTimeFormatYmd, ZuErr, (ZuSystemTime st, char* szYMD), (st, szYMD)) \
  X(zuSystemTimeFormatYMDhms, zuSystemTimeFormatYmdHms, ZuErr, (ZuSystemTime st, char* szYMDhms), (st, szYMDhms)) \
  X(zuSystemTimeFormatYMDhms_ms, zuSystemTimeFormatYmdHmsMs, ZuErr, (ZuSystemTime st, char* szYMDhms_ms), (st, szYMDhms_ms)) \
  X(zuSystemTimeLoadYMDhms, zuSystemTimeLoadYmdHms, ZuErr, (ZuSystemTime* st, const char* szYMDhms), (st, szYMDhms)) \
  X(zuSystemTimeLoadYMDhms_ms, zuSystemTimeLoadYmdHmsMs, ZuErr, (ZuSystemTime* st, const char* szYMDhms_ms), (st, szYMDhms_ms)) \
  X(zuCreateDirEX, zuCreateDirEx, ZuErr, (const char* pszDirPath, unsigned int unMode), (pszDirPath, unMode)) \
  X(zuGetModulePathEX, zuGetModulePathEx, ZuErr, (const char* szModuleName, char* pszDstDirPath), (szModuleName, pszDstDirPath)) \
  X(ClearQueueAllNode, zuClearQueueAllNode, int, (QUEUEUEHANDLE hQueue), (hQueue)) \
  X(CreateQueue, zuCreateQueue, QUEUEUEHANDLE, (int nQueueSize, int nNodeStructSize), (nQueueSize, nNodeStructSize)) \
  X(DestroyQueue, zuDestroyQueue, int, (QUEUEUEHANDLE hQueue), (hQueue)) \
  X(GetQueueNodeCount, zuGetQueueNodeCount, int, (QUEUEUEHANDLE hQueue), (hQueue)) \
  X(GetQueueSize, zuGetQueueSize, int, (QUEUEUEHANDLE hQueue), (hQueue)) \
  X(PopQueue, zuQueuePop, int, (QUEUEUEHANDLE hQueue, void* pNodeOut), (hQueue, pNodeOut)) \
  X(PushQueue, zuQueuePush, int, (QUEUEUEHANDLE hQueue, void* pNode), (hQueue, pNode)) \
  X(QueueIsEmpty, zuQueueIsEmpty, int, (QUEUEUEHANDLE hQueue), (hQueue)) \
  X(QueueIsFull, zuQueueIsFull, int, (QUEUEUEHANDLE hQueue), (hQueue)) \
  X(RemoveQueueNode, zuQueueRemoveNode, int, (QUEUEUEHANDLE hQueue, void* pValue), (hQueue, pValue)) \
  X(ZuCQ_Clear, zuCqClear, ZuErr, (HZUCQueue hQueue), (hQueue)) \
  X(ZuCQ_Create, zuCqCreate, HZUCQueue, (const int nQueueSize), (nQueueSize)) \
  X(ZuCQ_Destory, zuCqDestory, ZuErr, (HZUCQueue hQueue), (hQueue)) \
  X(ZuCQ_GetQueueLength, zuCqGetQueueLength, int, (HZUCQueue hQueue), (hQueue)) \
  X(ZuCQ_GetQueueSize, zuCqGetQueueSize, int, (HZUCQueue hQueue), (hQueue)) \
  X(ZuCQ_IsQueueEmpty, zuCqIsQueueEmpty, int, (HZUCQueue hQueue), (hQueue)) \
  X(ZuCQ_IsQueueFull, zuCqIsQueueFull, int, (HZUCQueue hQueue), (hQueue)) \
  X(ZuCQ_PopData, zuCqPopData, ZuErr, (HZUCQueue hQueue, void* pBuf, int* len), (hQueue, pBuf, len)) \
  X(ZuCQ_PushData, zuCqPushData, ZuErr, (HZUCQueue hQueue, void* pBuf, const int len), (hQueue, pBuf, len)) \
  X(ZUObjPoolCreate, zuObjPoolCreate, HOBJPOOL, (ZuObjPool_NewElement pNewFunc, ZuObjPool_DeleteElement pDelFunc, int size, void* pParam), (pNewFunc, pDelFunc, size, pParam)) \
  X(ZUObjPoolDestroy, zuObjPoolDestroy, void, (HOBJPOOL hPool), (hPool)) \
  X(ZUObjPoolGet, zuObjPoolGet, void*, (HOBJPOOL hPool), (hPool)) \
  X(ZUObjPoolPut, zuObjPoolPut, int, (HOBJPOOL hPool, void* pElement), (hPool, pElement)) \
  X(MP_BeginTextOutMemOverStep, zuMpBeginTextOutMemOverStep, void, (HMEMPOOL hMem, unsigned int nIntervalTime), (hMem, nIntervalTime)) \
  X(MP_BeginTextOutMpStatus, zuMpBeginTextOutMpStatus, void, (HMEMPOOL hMem, unsigned int nIntervalTime), (hMem, nIntervalTime)) \
  X(MP_Create, zuMpCreate, HMEMPOOL, (unsigned int nTatolSize, unsigned int nPoolMaxSize, unsigned int nGrowSize), (nTatolSize, nPoolMaxSize, nGrowSize)) \
  X(MP_Destroy, zuMpDestroy, void, (HMEMPOOL hMem), (hMem)) \
  X(MP_EndTextOutMemOverStep, zuMpEndTextOutMemOverStep, void, (HMEMPOOL hMem), (hMem)) \
  X(MP_EndTextOutMpStatus, zuMpEndTextOutMpStatus, void, (HMEMPOOL hMem), (hMem)) \
  X(MP_Free, zuMpFree, void, (HMEMPOOL hMem, void* pBuf), (hMem, pBuf)) \
  X(MP_Malloc, zuMpMalloc, void*, (HMEMPOOL hMem, unsigned int nWantSize, const char* pUserName, const char* pUserInfo), (hMem, nWantSize, pUserName, pUserInfo)) \
  X(MP_setGrowSize, zuMpsetGrowSize, void, (HMEMPOOL hMem, unsigned int nGrowSize), (hMem, nGrowSize)) \
  X(MP_setPoolMaxSize, zuMpsetPoolMaxSize, void, (HMEMPOOL hMem, unsigned int nPoolMaxSize), (hMem, nPoolMaxSize)) \
  X(MP_setTatolSize, zuMpsetTatolSize, void, (HMEMPOOL hMem, unsigned int nTatolSize), (hMem, nTatolSize)) \
  X(ZuMem_BeginPrintInfo, zuMemBeginPrintInfo, void, (unsigned int nIntervalTime), (nIntervalTime)) \
  X(ZuMem_BeginTestOverStep, zuMemBeginTestOverStep, void, (unsigned int nIntervalTime), (nIntervalTime)) \
  X(ZuMem_EndPrintInfo, zuMemEndPrintInfo, void, (void), ()) \
  X(ZuMem_EndTestOverStep, zuMemEndTestOverStep, void, (void), ()) \
  X(ZUMem_Free, zuMemFree, void, (void* pBuf), (pBuf)) \
  X(ZUMem_Init, zuMemInit, int, (unsigned int nTatolSize, unsigned int nFreeSize, unsigned int nGrowSize), (nTatolSize, nFreeSize, nGrowSize)) \
  X(ZUMem_Malloc, zuMemMalloc, void*, (unsigned int nWantSize, const char* pUserName, const char* pUserInfo), (nWantSize, pUserName, pUserInfo)) \
  X(ZUMem_SetFreeSize, zuMemSetFreeSize, void, (unsigned int nFreeSize), (nFreeSize)) \
  X(ZUMem_SetGrowSize, zuMemSetGrowSize, void, (unsigned int nGrowSize), (nGrowSize)) \
  X(ZUMem_SetTatolSize, zuMemSetTatolSize, void, (unsigned int nTatolSize), (nTatolSize)) \
  X(ZUMem_UnInit, zuMemUnInit, void, (void), ()) \
  X(calculate_express, zuCalculateExpress, OPDATA, (const char* expression), (expression)) \
  X(check_express, zuCheckExpress, ZuECErr, (const char* expression), (expression)) \
  X(DES_Decrypt, zuDesDecrypt, int, (char* pSrcData, int nSrcDataCnt, char* pDstData, char* keyStr), (pSrcData, nSrcDataCnt, pDstData, keyStr)) \
  X(DES_Encrypt, zuDesEncrypt, int, (char* pSrcData, int nSrcDataCnt, char* pDstData, char* keyStr), (pSrcData, nSrcDataCnt, pDstData, keyStr)) \
  X(dotprodchar, zuDotProdChar, int, (const unsigned char* a, const unsigned char* b, unsigned int N), (a, b, N)) \
  X(dotprodcharshort, zuDotProdCharShort, int, (const unsigned char* a, const short* b, unsigned int N), (a, b, N)) \
  X(intexp, zuIntExp, int, (int input1), (input1)) \
  X(sqt2, zuSqt2, int, (int in1), (in1)) \
  X(vecadd6char, zuVecAdd6Char, void, (short* sums, unsigned char* in1, unsigned char* in2, unsigned int N), (sums, in1, in2, N)) \
  X(vecsub4, zuVecSub4, void, (short* subs, const short* in1, const short* in2, unsigned int N), (subs, in1, in2, N)) \
  X(vecsub6, zuVecSub6, void, (short* subs, const short* in1, const short* in2, unsigned int N), (subs, in1, in2, N)) \
  X(ZuMath_atan, zuMathAtan, int, (int ratio), (ratio)) \
  X(ZuMath_cos, zuMathCos, int, (int angle), (angle)) \
  X(ZuMath_sin, zuMathSin, int, (int angle), (angle)) \
  X(CalcCrossPoint, zuCalcCrossPoint, ZuPointF, (ZuPointF p1, ZuPointF p2, ZuPointF p3, ZuPointF p4), (p1, p2, p3, p4)) \
  X(zuIsCarOnLine_Ex, zuIsCarOnLineEx, int, (ZuRect rect, ZuLineF* pLine, int nImageWidth, int nImageHeight, float fltCrossThreshold, float fltCrossUpThreshold, float fltCrossDownThreshold), (rect, pLine, nImageWidth, nImageHeight, fltCrossThreshold, fltCrossUpThreshold, fltCrossDownThreshold)) \
  X(XML_AppendNode, zuXmlAppendNode, int, (HXML hXml, ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild), (hXml, nodeParent, nodeChild)) \
  X(XML_AppendNodeEx, zuXmlAppendNodeEx, ZUZUNodePtr, (HXML hXml, ZUZUNodePtr nodeParent, const char* cszNodeName, const char* cszAttrName1, const char* cszAttrValue1, const char* cszAttrName2, const char* cszAttrValue2, const char* cszAttrName3, const char* cszAttrValue3, const char* cszAttrName4, const char* cszAttrValue4, const char* cszAttrName5, const char* cszAttrValue5), (hXml, nodeParent, cszNodeName, cszAttrName1, cszAttrValue1, cszAttrName2, cszAttrValue2, cszAttrName3, cszAttrValue3, cszAttrName4, cszAttrValue4, cszAttrName5, cszAttrValue5)) \
  X(XML_AppendNodeTree, zuXmlAppendNodeTree, int, (HXML hXml, ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild), (hXml, nodeParent, nodeChild)) \
  X(XML_CreateNode, zuXmlCreateNode, ZUZUNodePtr, (HXML hXml, const char* cszNodeName), (hXml, cszNodeName)) \
  X(XML_CreateRootNode, zuXmlCreateRootNode, ZUZUNodePtr, (HXML hXml, const char* cszNodeName), (hXml, cszNodeName)) \
  X(XML_CreateXML, zuXmlCreateXml, HXML, (void), ()) \
  X(XML_Destroy, zuXmlDestroy, void, (HXML hXml), (hXml)) \
  X(XML_FindNode_ByAttr, zuXmlFindNodeByAttr, ZUZUNodePtr, (HXML hXml, ZUZUNodePtr nodeParent, const char* cszDestNodeName, const char* cszAttrName1, const char* cszAttrValue1, const char* cszAttrName2, const char* cszAttrValue2, const char* cszAttrName3, const char* cszAttrValue3), (hXml, nodeParent, cszDestNodeName, cszAttrName1, cszAttrValue1, cszAttrName2, cszAttrValue2, cszAttrName3, cszAttrValue3)) \
  X(XML_FindNode_ByName, zuXmlFindNodeByName, ZUZUNodePtr, (HXML hXml, ZUZUNodePtr nodeParent, const char* cszDestNodeName), (hXml, nodeParent, cszDestNodeName)) \
  X(XML_GetAttributeValueDouble, zuXmlGetAttributeValueDouble, int, (HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName, double* pnAttrValue), (hXml, nodeDest, cszAttributeName, pnAttrValue)) \
  X(XML_GetAttributeValueInt, zuXmlGetAttributeValueInt, int, (HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName, int* pnAttrValue), (hXml, nodeDest, cszAttributeName, pnAttrValue)) \
  X(XML_GetAttributeValueString, zuXmlGetAttributeValueString, int, (HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName, char* pszValue, int* pValueLen), (hXml, nodeDest, cszAttributeName, pszValue, pValueLen)) \
  X(XML_GetAttributeValueTime, zuXmlGetAttributeValueTime, int, (HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName, ZuSystemTime* pnAttrValue), (hXml, nodeDest, cszAttributeName, pnAttrValue)) \
  X(XML_GetChildCount, zuXmlGetChildCount, long, (HXML hXml, ZUZUNodePtr nodeDest), (hXml, nodeDest)) \
  X(XML_GetDocXml, zuXmlGetDocXml, int, (HXML hXml, char* pszBuf, int nBufLength), (hXml, pszBuf, nBufLength)) \
  X(XML_GetDocXmlLen, zuXmlGetDocXmlLen, int, (HXML hXml), (hXml)) \
  X(XML_GetFirstChildNode, zuXmlGetFirstChildNode, ZUZUNodePtr, (HXML hXml, ZUZUNodePtr nodeParent), (hXml, nodeParent)) \
  X(XML_GetName, zuXmlGetName, int, (HXML hXml, ZUZUNodePtr nodeDest, char* szName, int* pBufLength), (hXml, nodeDest, szName, pBufLength)) \
  X(XML_GetNextSiblingNode, zuXmlGetNextSiblingNode, ZUZUNodePtr, (HXML hXml, ZUZUNodePtr nodeFrom), (hXml, nodeFrom)) \
  X(XML_GetPrevSiblingNode, zuXmlGetPrevSiblingNode, ZUZUNodePtr, (HXML hXml, ZUZUNodePtr nodeFrom), (hXml, nodeFrom)) \
  X(XML_GetPtrDocXml, zuXmlGetPtrDocXml, int, (HXML hXml, ZUZUNodePtr nPtr, char* pszBuf, int nBufLength), (hXml, nPtr, pszBuf, nBufLength)) \
  X(XML_GetPtrDocXmlLen, zuXmlGetPtrDocXmlLen, int, (HXML hXml, ZUZUNodePtr nPtr), (hXml, nPtr)) \
  X(XML_GetRootNode, zuXmlGetRootNode, ZUZUNodePtr, (HXML hXml), (hXml)) \
  X(XML_GetTextDouble, zuXmlGetTextDouble, int, (HXML hXml, ZUZUNodePtr nodeFrom, double* pThevalue), (hXml, nodeFrom, pThevalue)) \
  X(XML_GetTextInt, zuXmlGetTextInt, int, (HXML hXml, ZUZUNodePtr nodeFrom, int* pThevalue), (hXml, nodeFrom, pThevalue)) \
  X(XML_GetTextString, zuXmlGetTextString, int, (HXML hXml, ZUZUNodePtr nodeFrom, char* szText, int* pRecvBufLength), (hXml, nodeFrom, szText, pRecvBufLength)) \
  X(XML_GetTextTime, zuXmlGetTextTime, int, (HXML hXml, ZUZUNodePtr nodeFrom, ZuSystemTime* pThevalue), (hXml, nodeFrom, pThevalue)) \
  X(XML_IsDomElement, zuXmlIsDomElement, int, (HXML hXml, ZUZUNodePtr nodeDest), (hXml, nodeDest)) \
  X(XML_IsHasChilds, zuXmlIsHasChilds, int, (HXML hXml, ZUZUNodePtr nodeDest), (hXml, nodeDest)) \
  X(XML_LoadFromFile, zuXmlLoadFromFile, int, (HXML hXml, const char* cszFileFullPath), (hXml, cszFileFullPath)) \
  X(XML_LoadFromXML, zuXmlLoadFromXml, int, (HXML hXml, const char* cszXML), (hXml, cszXML)) \
  X(XML_RemoveChild, zuXmlRemoveChild, int, (HXML hXml, ZUZUNodePtr nodeParent, ZUZUNodePtr nodeRemoving), (hXml, nodeParent, nodeRemoving)) \
  X(XML_ReplaceChild, zuXmlReplaceChild, ZUZUNodePtr, (HXML hXml, ZUZUNodePtr nodeParent, ZUZUNodePtr nodeNewChild, ZUZUNodePtr nodeOldChild), (hXml, nodeParent, nodeNewChild, nodeOldChild)) \
  X(XML_SaveToFile, zuXmlSaveToFile, int, (HXML hXml), (hXml)) \
  X(XML_SetAttributeDouble, zuXmlSetAttributeDouble, int, (HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName, double dszAttributeValue), (hXml, nodeDest, cszAttributeName, dszAttributeValue)) \
  X(XML_SetAttributeInt, zuXmlSetAttributeInt, int, (HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName, int nszAttributeValue), (hXml, nodeDest, cszAttributeName, nszAttributeValue)) \
  X(XML_SetAttributeString, zuXmlSetAttributeString, int, (HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName, const char* cszAttributeValue), (hXml, nodeDest, cszAttributeName, cszAttributeValue)) \
  X(XML_SetAttributeTime, zuXmlSetAttributeTime, int, (HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName, ZuSystemTime stAttributeValue), (hXml, nodeDest, cszAttributeName, stAttributeValue)) \
  X(XML_SetOutputFile, zuXmlSetOutputFile, int, (HXML hXml, const char* cszFileFullPath), (hXml, cszFileFullPath)) \
  X(XML_SetTextDouble, zuXmlSetTextDouble, int, (HXML hXml, ZUZUNodePtr nodeDest, double dbThevalue), (hXml, nodeDest, dbThevalue)) \
  X(XML_SetTextInt, zuXmlSetTextInt, int, (HXML hXml, ZUZUNodePtr nodeDest, int nThevalue), (hXml, nodeDest, nThevalue)) \
  X(XML_SetTextString, zuXmlSetTextString, int, (HXML hXml, ZUZUNodePtr nodeDest, const char* cszText), (hXml, nodeDest, cszText)) \
  X(XML_SetTextTime, zuXmlSetTextTime, int, (HXML hXml, ZUZUNodePtr nodeDest, ZuSystemTime timeThevalue), (hXml, nodeDest, timeThevalue)) \
  X(DestoryContainer, zuDestoryContainer, void, (HDataContainer hContainer), (hContainer)) \
  X(DestoryMember, zuBaseObjDestoryMember, ZuErr, (HDataContainer hContainer, const char* szCN), (hContainer, szCN)) \
  X(GetBinary, zuBaseObjGetBinary, ZuErr, (HDataContainer hContainer, const char* szCN, char* szBuffer, int nBufSize), (hContainer, szCN, szBuffer, nBufSize)) \
  X(GetBool, zuBaseObjGetBool, ZuErr, (HDataContainer hContainer, const char* szCN, bool* pData), (hContainer, szCN, pData)) \
  X(GetBoolAt, zuBaseObjGetBoolAt, ZuErr, (HDataContainer hContainer, const char* szCN, unsigned int arrIndex, bool* pData), (hContainer, szCN, arrIndex, pData)) \
  X(GetByteCount, zuBaseObjGetByteCount, ZuErr, (HDataContainer hContainer, const char* szCN, int* pData), (hContainer, szCN, pData)) \
  X(GetContainer, zuBaseObjGetContainer, ZuErr, (HDataContainer hContainer, const char* szCN, HDataContainer pData), (hContainer, szCN, pData)) \
  X(GetContainerAt, zuBaseObjGetContainerAt, ZuErr, (HDataContainer hContainer, const char* szCN, unsigned int arrIndex, HDataContainer pData), (hContainer, szCN, arrIndex, pData)) \
  X(GetFloat, zuBaseObjGetFloat, ZuErr, (HDataContainer hContainer, const char* szCN, float* pData), (hContainer, szCN, pData)) \
  X(GetFloatAt, zuBaseObjGetFloatAt, ZuErr, (HDataContainer hContainer, const char* szCN, unsigned int arrIndex, float* pData), (hContainer, szCN, arrIndex, pData)) \
  X(GetInt32, zuBaseObjGetInt32, ZuErr, (HDataContainer hContainer, const char* szCN, int* pData), (hContainer, szCN, pData)) \
  X(GetInt32At, zuBaseObjGetInt32At, ZuErr, (HDataContainer hContainer, const char* szCN, unsigned int arrIndex, int* pData), (hContainer, szCN, arrIndex, pData)) \
  X(GetMemberCount, zuBaseObjGetMemberCount, unsigned int, (HDataContainer hContainer), (hContainer)) \
  X(GetMemberInfo, zuBaseObjGetMemberInfo, ZuErr, (HDataContainer hContainer, unsigned int index, char* szName, unsigned int* pTypeEnum, int* pCount), (hContainer, index, szName, pTypeEnum, pCount)) \
  X(GetString, zuBaseObjGetString, ZuErr, (HDataContainer hContainer, const char* szCN, char* szBuffer, int nBufSize), (hContainer, szCN, szBuffer, nBufSize)) \
  X(GetTime, zuBaseObjGetTime, ZuErr, (HDataContainer hContainer, const char* szCN, ZuSystemTime* pData), (hContainer, szCN, pData)) \
  X(GetTimeAt, zuBaseObjGetTimeAt, ZuErr, (HDataContainer hContainer, const char* szCN, unsigned int arrIndex, ZuSystemTime* pData), (hContainer, szCN, arrIndex, pData)) \
  X(InitContainer, zuInitContainer, HDataContainer, (const char* szName), (szName)) \
  X(SetBinary, zuBaseObjSetBinary, ZuErr, (HDataContainer hContainer, const char* szCN, const char* szBuffer, int nBufLength), (hContainer, szCN, szBuffer, nBufLength)) \
  X(SetBool, zuBaseObjSetBool, ZuErr, (HDataContainer hContainer, const char* szCN, bool bValue), (hContainer, szCN, bValue)) \
  X(SetBoolArray, zuBaseObjSetBoolArray, ZuErr, (HDataContainer hContainer, const char* szCN, bool* values, unsigned int arrCount), (hContainer, szCN, values, arrCount)) \
  X(SetContainer, zuBaseObjSetContainer, ZuErr, (HDataContainer hContainer, const char* szCN, HDataContainer hValue), (hContainer, szCN, hValue)) \
  X(SetContainerArray, zuBaseObjSetContainerArray, ZuErr, (HDataContainer hContainer, const char* szCN, HDataContainer* hValue, unsigned int arrCount), (hContainer, szCN, hValue, arrCount)) \
  X(SetFloat, zuBaseObjSetFloat, ZuErr, (HDataContainer hContainer, const char* szCN, float fValue), (hContainer, szCN, fValue)) \
  X(SetFloatArray, zuBaseObjSetFloatArray, ZuErr, (HDataContainer hContainer, const char* szCN, float* values, unsigned int arrCount), (hContainer, szCN, values, arrCount)) \
  X(SetInt32, zuBaseObjSetInt32, ZuErr, (HDataContainer hContainer, const char* szCN, int n32Value), (hContainer, szCN, n32Value)) \
  X(SetInt32Array, zuBaseObjSetInt32Array, ZuErr, (HDataContainer hContainer, const char* szCN, int* values, unsigned int arrCount), (hContainer, szCN, values, arrCount)) \
  X(SetString, zuBaseObjSetString, ZuErr, (HDataContainer hContainer, const char* szCN, const char* szValue, int nBufLength), (hContainer, szCN, szValue, nBufLength)) \
  X(SetTime, zuBaseObjSetTime, ZuErr, (HDataContainer hContainer, const char* szCN, ZuSystemTime stTime), (hContainer, szCN, stTime)) \
  X(SetTimeArray, zuBaseObjSetTimeArray, ZuErr, (HDataContainer hContainer, const char* szCN, ZuSystemTime* values, unsigned int arrCount), (hContainer, szCN, values, arrCount)) \
  X(CheckNetCharRationality, zuCheckNetCharRationality, int, (const char* szNet), (szNet)) \
  X(CheckNetMsgRationality, zuCheckNetMsgRationality, int, (const char* szIP, const char* szMask, const char* szGateway, const unsigned char* bMac), (szIP, szMask, szGateway, bMac)) \
  X(IsIPValid, zuIsIPValid, int, (const char* szIP), (szIP)) \
  X(IsMacVaild, zuIsMacVaild, int, (const unsigned char* bMac), (bMac)) \
  X(zuGetGatewayIP, zuGetGatewayIp, ZuErr, (char* szGateWay), (szGateWay)) \
  X(zuNet_ntoa, zuNetNtoA, ZuErr, (char* szDest, unsigned int nAddr), (szDest, nAddr)) \
  X(NEClientCreate, zuNeClientCreate, HNEC, (const char* szServerIP, unsigned int uServerPort), (szServerIP, uServerPort)) \
  X(NEClientDestory, zuNeClientDestory, void, (HNEC hNec), (hNec)) \
  X(NEClientStart, zuNeClientStart, void, (HNEC hNec), (hNec)) \
  X(NEClientStop, zuNeClientStop, void, (HNEC hNec), (hNec)) \
  X(NEServerCreate, zuNeServerCreate, HNES, (unsigned int uPort, unsigned int nSendInterval, unsigned int uPackSize, unsigned int uRunTime, NetRTInfo funRTInfo, NetCollect funRCollect), (uPort, nSendInterval, uPackSize, uRunTime, funRTInfo, funRCollect)) \
  X(NEServerDestory, zuNeServerDestory, void, (HNES hNes), (hNes)) \
  X(NEServerStart, zuNeServerStart, void, (HNES hNes), (hNes)) \
  X(NEServerStop, zuNeServerStop, void, (HNES hNes), (hNes)) \
  X(ZuUDP_BeginListen, zuUdpBeginListen, int, (HZUUDP handle, unsigned int nPort), (handle, nPort)) \
  X(ZuUDP_EndListen, zuUdpEndListen, int, (HZUUDP handle), (handle)) \
  X(ZuUDP_init, zuUdpInit, HZUUDP, (ZuUdpCallBack pCallBack, void* pUserData), (pCallBack, pUserData)) \
  X(ZuUDP_RecvFrom, zuUdpRecvFrom, int, (HZUUDP handle, char* pRecvIP, unsigned int* pRecvPort, char* pRecvDataBuf, int nBufLen, int nTimeOut), (handle, pRecvIP, pRecvPort, pRecvDataBuf, nBufLen, nTimeOut)) \
  X(ZuUDP_SendTo, zuUdpSendTo, int, (HZUUDP handle, const char* pData, int nDataLen, const char* szIP, unsigned int nPort), (handle, pData, nDataLen, szIP, nPort)) \
  X(ZuUDP_Uninit, zuUdpUninit, void, (HZUUDP handle), (handle)) \
  X(ZEV_AddPath, zuFileDelAddPath, void, (const char* szPath, int nMaxReservedDays, int nMaxReservedDiskSpaceMBs), (szPath, nMaxReservedDays, nMaxReservedDiskSpaceMBs)) \
  X(ZEV_Init, zuFileDelInit, void, (int nPeriodMS, bool bRunOnce), (nPeriodMS, bRunOnce)) \
  X(ZEV_InitLogFileInfo, zuFileDelInitLogFileInfo, void, (const char* szLogDir, const char* szLogName), (szLogDir, szLogName)) \
  X(ZEV_RemoveAllPath, zuFileDelRemoveAllPath, void, (void), ()) \
  X(ZEV_RemovePath, zuFileDelRemovePath, void, (const char* szPath), (szPath)) \
  X(ZEV_Start, zuFileDelStart, void, (void), ()) \
  X(ZEV_Stop, zuFileDelStop, void, (void), ()) \
  X(zuCfgGetAttribValue_bool, zuCfgGetAttribValueBool, ZuErr, (HZUConfig hConfig, const char* szKey, int* value), (hConfig, szKey, value)) \
  X(zuCfgGetAttribValue_enum, zuCfgGetAttribValueEnum, ZuErr, (HZUConfig hConfig, const char* szKey, int* value), (hConfig, szKey, value)) \
  X(zuCfgGetAttribValue_float, zuCfgGetAttribValueFloat, ZuErr, (HZUConfig hConfig, const char* szKey, float* value), (hConfig, szKey, value)) \
  X(zuCfgGetAttribValue_int, zuCfgGetAttribValueInt, ZuErr, (HZUConfig hConfig, const char* szKey, int* value), (hConfig, szKey, value)) \
  X(zuCfgGetAttribValue_string, zuCfgGetAttribValueString, ZuErr, (HZUConfig hConfig, const char* szKey, char* value), (hConfig, szKey, value)) \
  X(zuCfgGetAttribValue_time, zuCfgGetAttribValueTime, ZuErr, (HZUConfig hConfig, const char* szKey, ZuSystemTime* value), (hConfig, szKey, value)) \
  X(ZuCfgRefObserver, zuCfgRefObserver, ZuErr, (HZUConfig hConfig, zuCfgObserverCb cb, void* pUserData), (hConfig, cb, pUserData)) \
  X(ZuCfgReleaseAllObserver, zuCfgReleaseAllObserver, ZuErr, (HZUConfig hConfig), (hConfig)) \
  X(zuCfgSetAttribValue_bool, zuCfgSetAttribValueBool, ZuErr, (HZUConfig hConfig, const char* szKey, int value), (hConfig, szKey, value)) \
  X(zuCfgSetAttribValue_enum, zuCfgSetAttribValueEnum, ZuErr, (HZUConfig hConfig, const char* szKey, int value), (hConfig, szKey, value)) \
  X(zuCfgSetAttribValue_float, zuCfgSetAttribValueFloat, ZuErr, (HZUConfig hConfig, const char* szKey, float value), (hConfig, szKey, value)) \
  X(zuCfgSetAttribValue_int, zuCfgSetAttribValueInt, ZuErr, (HZUConfig hConfig, const char* szKey, int value), (hConfig, szKey, value)) \
  X(zuCfgSetAttribValue_string, zuCfgSetAttribValueString, ZuErr, (HZUConfig hConfig, const char* szKey, char* value), (hConfig, szKey, value)) \
  X(zuCfgSetAttribValue_time, zuCfgSetAttribValueTime, ZuErr, (HZUConfig hConfig, const char* szKey, ZuSystemTime* value), (hConfig, szKey, value)) \
  X(zuCfgSetAttribValueDelay_bool, zuCfgSetAttribValueDelayBool, ZuErr, (HZUConfig hConfig, const char* szKey, int value), (hConfig, szKey, value)) \
  X(zuCfgSetAttribValueDelay_enum, zuCfgSetAttribValueDelayEnum, ZuErr, (HZUConfig hConfig, const char* szKey, int value), (hConfig, szKey, value)) \
  X(zuCfgSetAttribValueDelay_float, zuCfgSetAttribValueDelayFloat, ZuErr, (HZUConfig hConfig, const char* szKey, float fValue), (hConfig, szKey, fValue)) \
  X(zuCfgSetAttribValueDelay_int, zuCfgSetAttribValueDelayInt, ZuErr, (HZUConfig hConfig, const char* szKey, int value), (hConfig, szKey, value)) \
  X(zuCfgSetAttribValueDelay_string, zuCfgSetAttribValueDelayString, ZuErr, (HZUConfig hConfig, const char* szKey, char* value), (hConfig, szKey, value)) \
  X(zuCfgSetAttribValueDelay_time, zuCfgSetAttribValueDelayTime, ZuErr, (HZUConfig hConfig, const char* szKey, ZuSystemTime* value), (hConfig, szKey, value)) \
  X(zuCfgGetAttribDefault_bool, zuCfgGetAttribDefaultBool, ZuErr, (HZUConfig hConfig, const char* szKey, int* nDefault), (hConfig, szKey, nDefault)) \
  X(zuCfgGetAttribDefault_enum, zuCfgGetAttribDefaultEnum, ZuErr, (HZUConfig hConfig, const char* szKey, int* nDefault), (hConfig, szKey, nDefault)) \
  X(zuCfgGetAttribDefault_float, zuCfgGetAttribDefaultFloat, ZuErr, (HZUConfig hConfig, const char* szKey, float* fDefault), (hConfig, szKey, fDefault)) \
  X(zuCfgGetAttribDefault_int, zuCfgGetAttribDefaultInt, ZuErr, (HZUConfig hConfig, const char* szKey, int* nDefault), (hConfig, szKey, nDefault)) \
  X(zuCfgGetAttribDefault_string, zuCfgGetAttribDefaultString, ZuErr, (HZUConfig hConfig, const char* szKey, char* szDefault), (hConfig, szKey, szDefault)) \
  X(zuCfgGetAttribDefault_time, zuCfgGetAttribDefaultTime, ZuErr, (HZUConfig hConfig, const char* szKey, ZuSystemTime* pDefault), (hConfig, szKey, pDefault)) \
  X(zuCfgGetAttribRange_enum, zuCfgGetAttribRangeEnum, ZuErr, (HZUConfig hConfig, const char* szKey, ZuAttribEnumRange* EnumRange), (hConfig, szKey, EnumRange)) \
  X(zuCfgGetAttribRange_float, zuCfgGetAttribRangeFloat, ZuErr, (HZUConfig hConfig, const char* szKey, ZuAttribFloatRange* range), (hConfig, szKey, range)) \
  X(zuCfgGetAttribRange_int, zuCfgGetAttribRangeInt, ZuErr, (HZUConfig hConfig, const char* szKey, ZuAttribIntRange* range), (hConfig, szKey, range)) \
  X(zuCfgGetAttribRange_string, zuCfgGetAttribRangeString, ZuErr, (HZUConfig hConfig, const char* szKey, int* nStrLength), (hConfig, szKey, nStrLength)) \
  X(zuCfgGetAttribRange_time, zuCfgGetAttribRangeTime, ZuErr, (HZUConfig hConfig, const char* szKey, ZuAttribSystemTimeRange* prange), (hConfig, szKey, prange)) \
  X(zuCfgRegistAttribValue_bool, zuCfgRegistAttribValueBool, ZuErr, (HZUConfig hConfig, const char* szKey, char* szAddInfo, int nDefault), (hConfig, szKey, szAddInfo, nDefault)) \
  X(zuCfgRegistAttribValue_enum, zuCfgRegistAttribValueEnum, ZuErr, (HZUConfig hConfig, const char* szKey, ZuAttribEnumRange EnumRange, char* szAddInfo, int nDefault), (hConfig, szKey, EnumRange, szAddInfo, nDefault)) \
  X(zuCfgRegistAttribValue_float, zuCfgRegistAttribValueFloat, ZuErr, (HZUConfig hConfig, const char* szKey, ZuAttribFloatRange range, char* szAddInfo, float fDefault), (hConfig, szKey, range, szAddInfo, fDefault)) \
  X(zuCfgRegistAttribValue_int, zuCfgRegistAttribValueInt, ZuErr, (HZUConfig hConfig, const char* szKey, ZuAttribIntRange range, char* szAddInfo, int nDefault), (hConfig, szKey, range, szAddInfo, nDefault)) \
  X(zuCfgRegistAttribValue_string, zuCfgRegistAttribValueString, ZuErr, (HZUConfig hConfig, const char* szKey, int nStrLength, char* szAddInfo, char* szDefault), (hConfig, szKey, nStrLength, szAddInfo, szDefault)) \
  X(zuCfgRegistAttribValue_time, zuCfgRegistAttribValueTime, ZuErr, (HZUConfig hConfig, const char* szKey, ZuAttribSystemTimeRange range, char* szAddInfo, ZuSystemTime* pDefault), (hConfig, szKey, range, szAddInfo, pDefault)) \
  X(CreateKNet, zuCreateKNet, HKELM_NET, (KNetProcessRecvData* pProcessRecvData, int iListenPort, void* pInvoker), (pProcessRecvData, iListenPort, pInvoker)) \
  X(DestroyKNet, zuDestroyKNet, void, (HKELM_NET handle), (handle)) \
  X(KNetConnect, zuNetConnect, int, (HKELM_NET handle, unsigned long sIP, int nPort, const unsigned int& sConnectedClient), (handle, sIP, nPort, sConnectedClient)) \
  X(KNetDisConnectClient, zuNetDisConnectClient, int, (HKELM_NET handle, unsigned int sClient), (handle, sClient)) \
  X(KNetGetStatus, zuNetGetStatus, int, (HKELM_NET handle, int nStatusType, void* pValueBuf, int nValueBufSize, const int& nValueBytes, const int& nValueDataType, unsigned int sClient), (handle, nStatusType, pValueBuf, nValueBufSize, nValueBytes, nValueDataType, sClient)) \
  X(KNetSendMsg, zuNetSendMsg, int, (HKELM_NET handle, unsigned int sClient, char* pData, unsigned long Length), (handle, sClient, pData, Length)) \
  X(KNetSendMsgToAll, zuNetSendMsgToAll, int, (HKELM_NET handle, char* pData, unsigned long Length), (handle, pData, Length)) \
  X(KNetSendMsgToOther, zuNetSendMsgToOther, int, (HKELM_NET handle, unsigned int ExceptSocket, char* pData, unsigned long Length), (handle, ExceptSocket, pData, Length)) \
  X(KNetSendWithNetSequence, zuNetSendWithNetSequence, void, (HKELM_NET handle, int bSendWithNetSequence), (handle, bSendWithNetSequence))

// Opens the unmangled region for the table and the hand-written names alike. The row for sqt2
// expands to "ZU_API int sqt2 (int in1);". Parameters travel inside their own parentheses, so the
// commas between them do not split the macro argument, and a function without parameters is
// written (void) with () as its arguments. The semicolon is part of the declaring macro, so rows
// need no separator. Unmangled names cannot be overloaded: an older name may stand for one
// parameter list only. A row added to the table needs a trailing backslash unless it is the last.
ZU_BEGIN_C
#define ZU_COMPAT_DECLARE(oldName, current, result, params, args) ZU_API result oldName params;
ZU_COMPAT_FORWARDS(ZU_COMPAT_DECLARE)
#undef ZU_COMPAT_DECLARE

// Older names whose declared types differ from the current function's; the values are
// handed on converted to the current declaration.
// vectors of 16-bit elements, declared as bytes
ZU_API int dotprod(const unsigned char* a, const char* b, unsigned int N);
// The inputs are typed as bytes but are read as 16-bit elements, and N counts elements: 12 of them
// occupy 24 bytes in each array. Both inputs must be aligned for short. vecadd6char in the table
// has the same parameter list but really reads single bytes, so exchanging the two names compiles
// without a warning and gives wrong sums or reads past the end of a byte array.
ZU_API void vecadd6(short* sums, unsigned char* in1, unsigned char* in2, unsigned int N);
// counts declared int; the current functions take their low 16 bits
ZU_API int CACHE_invL2(void* blockPtr, int byteCnt, int wait);
// Keeping the low 16 bits means that a larger count wraps instead of failing: 65,536 becomes 0 and
// 70,000 becomes 70,000 - 65,536 = 4,464, so just part of the buffer is copied. ZU_DAT_copy in the
// table has the same parameters but hands its int count to zuDatCopy unchanged, so replacing one
// name by the other changes what happens to large counts.
ZU_API int DAT_copy(void* srcBuff, void* dstBuff, int byteCnt);
// The count is cut as for DAT_copy: 100,000 arrives as 34,464. A caller with a larger block has to
// split it, for instance into three pieces of 32,000 bytes and one of 4,000, moving both pointers
// on by the size of each piece. ZU_DAT_copy1d in the table passes the whole int on.
ZU_API int DAT_copy1d(void* srcBuff, void* dstBuff, int byteCnt);
// untyped handles for the path monitor's processor and monitor interfaces
ZU_API void* CreatePathMonitor(void* pProcessor);
// Takes the handle that CreatePathMonitor returned. A void pointer carries no type, so the
// compiler accepts the processor, or any other object, just as readily, and the conversion back to
// the monitor interface would then treat it as a monitor. Keep the returned value exactly as it
// was: a pointer first converted to another base class may hold a different address, and turning
// that into void* loses the means to correct it.
ZU_API void DestroyPathMonitor(void* pMonitor);
// Has the same parameter list as ZU_DAT_copy2d in the table but stands here because the current
// function behind it declares other types. lineLen, lineCnt and linePitch are converted one at a
// time, so the size of each value matters and not their product: 1,920 bytes by 1,080 lines is
// 2,073,600 bytes in all, yet no single argument is above 1,920 when the pitch equals the line
// length.
ZU_API int DAT_copy2d(int type, void* srcBuff, void* dstBuff, int lineLen, int lineCnt, int linePitch);
// Formats like zuTextOut.
ZU_API ZuErr ZuTextOut(const char* szSection, const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
// Closes the region opened before the table expansion. A further hand-written older name belongs
// above this line: declared below it, a C++ compiler would mangle the name, and an application
// built against the plain name would not find it when linking. ZuTextOut is inside the region too;
// being variadic, it cannot be a table row, because a C function cannot pass its "..." on as an
// ordinary argument list. Its format attribute counts parameters from 1: the format is the second,
// and the checked values start at the third.
ZU_END_C

#endif
