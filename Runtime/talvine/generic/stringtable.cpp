/*
 * Gives the built-in keywords fixed slots, each pairing a name with the CRC-32 of that name. The
 * table is filled from a list of names when it is first asked for and shared from then on, and
 * CRCKey reads IDs out of it by enum value.
 */
#include "Runtime/talvine/generic/stringtable.h"

#include <cstring>

#include "Runtime/talvine/crc32.h"

namespace talvine
{
namespace
{
// Position ties a name to its eString value, so the order must follow the enum. A surplus name
// fails to compile, but a missing one would leave a null pointer at the end.
const char* const kTalvineKeywordNames[eLastString] = {"T", "Q", "S", "A", "B", "C", "D", "E", "X", "Y", "Z", "W",
    "Result", "Min", "Max", "Value", "MinMin", "MinMax", "MaxMin", "MaxMax", "In", "Out", "RangeA", "RangeB", "RangeC",
    "RangeD", "RangeE", "WeightA", "WeightB", "WeightC", "WeightD", "WeightE", "OutA", "OutB", "OutC", "OutD", "OutE",
    "Num", "Den", "Rem", "DampTime", "DeltaTime", "PreviousValue", "GravityWeight", "SrcRefX", "DstRefX", "SrcPivotX",
    "DstPivotX", "RefWeight", "PivotWeight", "XI", "XO", "Condition", "StateTime", "StateSpeed", "StateExitTime",
    "DoTransition", "NextStateStartTime", "TransitionDuration", "TransitionOffset", "TransitionStartTime",
    "StateMachineWeight", "TransitionTime", "BlendWeight", "StateWeight", "StabilizeFeet", "RootX", "LeftFoot.WeightT",
    "LeftFoot.WeightR", "RightFoot.WeightT", "RightFoot.WeightR", "ComputeSource", "LookAt", "LeftFootX",
    "RightFootX", "LeftFootSpeedT", "LeftFootSpeedQ", "RightFootSpeedT", "RightFootSpeedQ", "LeftFootStableT",
    "LeftFootStableQ", "RightFootStableT", "RightFootStableQ", "RootSpeedT", "RootSpeedQ", "RootStableT",
    "RootStableQ", "LeftFootProjX", "RightFootProjX", "PlantFeet", "LeftFootSafeX", "RightFootSafeX", "PositionX",
    "PositionY", "PositionZ", "QuaternionX", "QuaternionY", "QuaternionZ", "QuaternionW", "ScaleX", "ScaleY",
    "ScaleZ", "DynamicCurve"};

struct TalvineKeywordTable
{
    ReserveKeyword entries[eLastString];

    TalvineKeywordTable()
    {
        std::memset(entries, 0, sizeof(entries));
        for (int k = 0; k < eLastString; ++k)
        {
            entries[k].m_ID = crc32::calculate(kTalvineKeywordNames[k]);
            entries[k].m_Keyword = kTalvineKeywordNames[k];
        }
    }
};
} // namespace

const ReserveKeyword* ReserveKeywordTable()
{
    // A function-local static is constructed once, on the first call, even if several threads
    // arrive together.
    static const TalvineKeywordTable s_Table;
    return s_Table.entries;
}

uint32_t CRCKey(eString index)
{
    // eLastString and values outside the enum give 0 instead of reading beyond the table.
    if (index < 0 || index >= eLastString)
        return 0;
    return ReserveKeywordTable()[index].m_ID;
}
} // namespace talvine
