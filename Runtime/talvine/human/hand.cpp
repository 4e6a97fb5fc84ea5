/*
 * Maps a flat array of finger values onto the skeleton nodes of a hand. A Hand holds the node of
 * each phalange and a HandPose the values; Hand2SkeletonPose looks up both by finger and phalange
 * and passes the result to the skeleton code. The name functions index fixed tables, so their
 * argument must lie inside the table.
 */
#include "Runtime/talvine/human/hand.h"

namespace talvine
{
namespace hand
{
namespace hand_detail
{
const char* const kFingerNames[kLastFinger] = {"Thumb", "Index", "Middle", "Ring", "Little"};
const char* const kPhalangeNames[kLastPhalange] = {"Proximal", "Intermediate", "Distal"};
const char* const kFingerDoFNames[kLastFingerDoF] = {"1 Stretched", "Spread", "2 Stretched", "3 Stretched"};

// Per phalange: the stretch value and the spread value (-1 for none).
const int32_t kPhalangeDoF[kLastPhalange][2] = {
    {kProximalDownUp, kProximalInOut}, {kIntermediateCloseOpen, -1}, {kDistalCloseOpen, -1}};
} // namespace hand_detail

Hand::Hand()
{
    // -1 means no node, and Hand2SkeletonPose skips such bones; 0 would be a real node.
    for (int32_t i = 0; i < kHandBoneCount; ++i)
        m_HandBoneIndex[i] = -1;
}

HandPose::HandPose() : m_Override(0.0f), m_CloseOpen(0.0f), m_InOut(0.0f), m_Grab(0.0f)
{
    for (int32_t i = 0; i < kHandDoFCount; ++i)
        m_DoFArray[i] = 0.0f;
}

const char* FingerName(uint32_t index)
{
    return hand_detail::kFingerNames[index];
}

const char* PhalangeName(uint32_t index)
{
    return hand_detail::kPhalangeNames[index];
}

const char* FingerDoFName(uint32_t index)
{
    return hand_detail::kFingerDoFNames[index];
}

void HandPoseCopy(const HandPose* source, HandPose* destination)
{
    // The destination keeps its own grab transform and its four single floats.
    for (int32_t i = 0; i < kHandDoFCount; ++i)
        destination->m_DoFArray[i] = source->m_DoFArray[i];
}

void Hand2SkeletonPose(const Hand* hand, const skeleton::Skeleton* skeleton, const HandPose* handPose,
    skeleton::SkeletonPose* pose)
{
    for (int32_t f = 0; f < kLastFinger; ++f)
    {
        for (int32_t p = 0; p < kLastPhalange; ++p)
        {
            const int32_t node = hand->m_HandBoneIndex[HandBoneIndex(f, p)];
            if (node < 0)
                continue;
            const int32_t stretch = hand_detail::kPhalangeDoF[p][0];
            const int32_t spread = hand_detail::kPhalangeDoF[p][1];
            // The middle finger's proximal bone reads value 2 * 4 + 1 = 9 into y and 2 * 4 + 0 = 8
            // into z; the other phalanges leave y at 0.
            const math::float4 dof(0.0f, spread >= 0 ? handPose->m_DoFArray[HandDoFIndex(f, spread)] : 0.0f,
                handPose->m_DoFArray[HandDoFIndex(f, stretch)], 0.0f);
            skeleton::SkeletonSetDoF(skeleton, pose, dof, node);
        }
    }
}
} // namespace hand
} // namespace talvine
