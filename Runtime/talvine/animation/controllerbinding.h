#pragma once

#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/generic/valuearray.h"

namespace talvine
{
namespace animation
{
struct ControllerConstant;

// A controller bound to an avatar, read-only for evaluation: the animated values with their defaults, the value
// indices of each avatar node, and per layer whether its skeleton mask lets the root-motion bone through.
struct ControllerBindingConstant
{
    const ValueArrayConstant* m_DynamicValuesConstant;
    const ValueArray* m_DynamicValuesDefault;
    const SkeletonTQSMap* m_SkeletonTQSMap; // one per avatar node; null without skeleton nodes
    const bool* m_RootMotionLayerMask;      // one per controller layer
    const AvatarConstant* m_Avatar;
    const ControllerConstant* m_Controller;
    const AnimationSet* m_AnimationSet;

    ControllerBindingConstant()
        : m_DynamicValuesConstant(nullptr), m_DynamicValuesDefault(nullptr), m_SkeletonTQSMap(nullptr),
          m_RootMotionLayerMask(nullptr), m_Avatar(nullptr), m_Controller(nullptr), m_AnimationSet(nullptr)
    {
    }
};
} // namespace animation
} // namespace talvine
