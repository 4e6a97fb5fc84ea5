#pragma once

// Stand-in until animation clips are built: the rotation curve record of a clip, which the compressed-curve
// codec reads and fills.
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Utilities/KorvaStr.h"

class AnimationClip
{
public:
    // One transform's rotation over time; the path is relative to the animated root ("" for the root).
    struct QuaternionCurve
    {
        AnimationCurveTpl<Quaternionf> curve;
        KorvaStr path;
    };
};
