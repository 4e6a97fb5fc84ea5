#pragma once

#include <cstdint>

#include "Runtime/talvine/math.h"
#include "Runtime/talvine/skeleton/skeleton.h"

namespace talvine
{
namespace hand
{
enum Fingers
{
    kThumb = 0,
    kIndex,
    kMiddle,
    kRing,
    kLittle,
    kLastFinger
};

enum Phalanges
{
    kProximal = 0,
    kIntermediate,
    kDistal,
    kLastPhalange
};

// Degrees of freedom of one finger, in the order of a hand pose's values.
enum FingerDoF
{
    kProximalDownUp = 0, // "1 Stretched"
    kProximalInOut,      // "Spread"
    kIntermediateCloseOpen, // "2 Stretched"
    kDistalCloseOpen,    // "3 Stretched"
    kLastFingerDoF
};

const int32_t kHandBoneCount = int32_t(kLastFinger) * int32_t(kLastPhalange);
const int32_t kHandDoFCount = int32_t(kLastFinger) * int32_t(kLastFingerDoF);

inline int32_t HandBoneIndex(int32_t finger, int32_t phalange)
{
    return finger * int32_t(kLastPhalange) + phalange;
}
inline int32_t HandDoFIndex(int32_t finger, int32_t dof)
{
    return finger * int32_t(kLastFingerDoF) + dof;
}

struct Hand
{
    int32_t m_HandBoneIndex[kHandBoneCount];

    Hand();
};

struct HandPose
{
    math::xform m_GrabX;
    float m_DoFArray[kHandDoFCount];
    float m_Override;
    float m_CloseOpen;
    float m_InOut;
    float m_Grab;

    HandPose();
};

const char* FingerName(uint32_t index);
const char* PhalangeName(uint32_t index);
const char* FingerDoFName(uint32_t index);

// Copies the 20 finger values only.
void HandPoseCopy(const HandPose* source, HandPose* destination);
// Writes the finger rotations of the hand pose into the local skeleton pose.
void Hand2SkeletonPose(const Hand* hand, const skeleton::Skeleton* skeleton, const HandPose* handPose,
    skeleton::SkeletonPose* pose);
} // namespace hand
} // namespace talvine
