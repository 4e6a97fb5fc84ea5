/*
 * Numbers the built-in keywords and declares the lookups from such a number to its text and 32-bit
 * ID.
 */
#pragma once

#include <cstdint>

namespace talvine
{
// The values index the name list and the keyword table, so a new entry needs its name at the same
// position in that list. eLastString must stay last because it serves as the count.
enum eString
{
    eT, eQ, eS, eA, eB, eC, eD, eE, eX, eY, eZ, eW, eResult, eMin, eMax, eValue, eMinMin, eMinMax, eMaxMin, eMaxMax,
    eIn, eOut, eRangeA, eRangeB, eRangeC, eRangeD, eRangeE, eWeightA, eWeightB, eWeightC, eWeightD, eWeightE, eOutA,
    eOutB, eOutC, eOutD, eOutE, eNum, eDen, eRem, eDampTime, eDeltaTime, ePreviousValue, eGravityWeight, eSrcRefX,
    eDstRefX, eSrcPivotX, eDstPivotX, eRefWeight, ePivotWeight, eXI, eXO, eCondition, eStateTime, eStateSpeed,
    eStateExitTime, eDoTransition, eNextStateStartTime, eTransitionDuration, eTransitionOffset, eTransitionStartTime,
    eStateMachineWeight, eTransitionTime, eBlendWeight, eStateWeight, eStabilizeFeet, eRootX, eLeftFootWeightT,
    eLeftFootWeightR, eRightFootWeightT, eRightFootWeightR, eComputeSource, eLookAt, eLeftFootX, eRightFootX,
    eLeftFootSpeedT, eLeftFootSpeedQ, eRightFootSpeedT, eRightFootSpeedQ, eLeftFootStableT, eLeftFootStableQ,
    eRightFootStableT, eRightFootStableQ, eRootSpeedT, eRootSpeedQ, eRootStableT, eRootStableQ, eLeftFootProjX,
    eRightFootProjX, ePlantFeet, eLeftFootSafeX, eRightFootSafeX, ePositionX, ePositionY, ePositionZ, eQuaternionX,
    eQuaternionY, eQuaternionZ, eQuaternionW, eScaleX, eScaleY, eScaleZ, eDynamicCurve, eLastString
};
// Catches a changed count, but not two entries that swapped places.
static_assert(eLastString == 103, "103 keywords");

struct ReserveKeyword
{
    uint32_t m_ID;
    // Points at a string literal, so it must not be freed.
    const char* m_Keyword;
};

// The keyword table, built on first use (the CRC-32 table must be ready).
const ReserveKeyword* ReserveKeywordTable();
// Returns 0 for a value outside the table.
uint32_t CRCKey(eString index);
} // namespace talvine
