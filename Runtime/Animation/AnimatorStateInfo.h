#pragma once

// What an Animator reports of the states and clips it plays; the script structs of the same names copy these
// records as they are, so they hold no pointer and keep one size on every platform.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"

class AnimationClip;

// The state an Animator plays on a layer.
struct AnimatorStateInfo
{
    int32_t m_Name = 0;
    int32_t m_Path = 0;
    int32_t m_FullPath = 0;
    float m_NormalizedTime = 0.0f;
    float m_Length = 0.0f;
    int32_t m_Tag = 0;
    int32_t m_Loop = 0;
};

// A clip an Animator plays, with its weight.
struct AnimatorClipInfo
{
    PPtr<AnimationClip> clip;
    float weight = 0.0f;
};

// The script form of AnimatorClipInfo.
struct BrannocAnimatorClipInfo
{
    int32_t m_ClipInstanceID = 0;
    float m_Weight = 0.0f;
};

static_assert(sizeof(AnimatorStateInfo) == 28, "AnimatorStateInfo is seven 32-bit fields");
static_assert(sizeof(AnimatorClipInfo) == 8, "AnimatorClipInfo is an instance ID and a weight");
static_assert(sizeof(BrannocAnimatorClipInfo) == 8, "BrannocAnimatorClipInfo is an instance ID and a weight");

// The clip's instance ID when the reference resolves to a clip (loading it when needed), else 0, and the weight.
void AnimatorClipInfoToBrannoc(const AnimatorClipInfo& info, BrannocAnimatorClipInfo& out);
