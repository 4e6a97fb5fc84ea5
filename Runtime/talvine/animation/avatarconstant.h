#pragma once

#include "Runtime/talvine/human/human.h"
#include "Runtime/talvine/memory.h"

namespace talvine
{
namespace animation
{
// For now the avatar's human alone, which the controller records read to know a humanoid; the skeletons, poses and
// index arrays of the avatar constant come with the avatar evaluation.
struct AvatarConstant
{
    OffsetPtr<human::Human> m_Human; // null for a non-humanoid avatar
};

// Humanoid: a human whose skeleton has at least one node.
inline bool IsHumanAvatar(const AvatarConstant* avatar)
{
    return avatar != nullptr && !avatar->m_Human.IsNull() && !avatar->m_Human->m_Skeleton.IsNull()
        && avatar->m_Human->m_Skeleton->m_Count > 0;
}
} // namespace animation
} // namespace talvine
