#pragma once

// An animator's bindings of its avatar skeleton and its controller's value layout to the transform hierarchy under it
// (the normal form, and the optimised form of a hierarchy with only exposed transforms under the root), the
// controller binding constant inside them, and the writers that put evaluated values into the scene.
#include <cstdint>
#include <vector>

#include "Runtime/Animation/AnimationSetBinding.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/memory.h"

class Object;
class Transform;
namespace talvine
{
struct ValueArray;
struct ValueArrayConstant;
namespace animation
{
struct AnimationSet;
struct AvatarConstant;
struct ControllerBindingConstant;
}
namespace skeleton
{
struct SkeletonPose;
struct ControllerConstant;
}
}

namespace KorvaEngine
{
namespace Animation
{
// A transform of the hierarchy: the CRC-32 of its path from the animator ('/' joins, 0 for the animator's own),
// the transform and its avatar skeleton node (-1 when none).
struct BoundTransform
{
    uint32_t pathHash;
    Transform* transform;
    int32_t nodeIndex;
};

// An exposed transform of an optimised hierarchy: the name-array position of its path and the skeleton node whose
// global pose places it.
struct ExposedTransform
{
    Transform* transform;
    int32_t skeletonIndex;
    int32_t skeletonIndexForUpdateTransform;
};

struct AvatarBindingConstant
{
    uint32_t skeletonBindingsCount;
    Transform** skeletonBindings; // per skeleton node (normal form), null where not needed or not found
    int32_t transformChangedMask;
    int32_t rootInstanceID;
    uint32_t exposedTransformCount;
    ExposedTransform* exposedTransforms; // optimised form
};

struct AnimatorGenericBindingConstant
{
    // Per bound transform slot: the channel (1 position, 2 rotation, 3 scale) in the target type and the transform
    // in the target object.
    uint32_t transformBindingsCount;
    BoundCurve* transformBindings;
    uint32_t genericBindingsCount;
    BoundCurve* genericBindings;
    uint32_t genericPPtrBindingsCount;
    BoundCurve* genericPPtrBindings;
    int32_t transformChangedMask;
    bool hasRectTransform;
    talvine::animation::ControllerBindingConstant* controllerBindingConstant;
    bool allBindingsConstantOptimized;
    int32_t rootPositionIndex;
    int32_t rootRotationIndex;
    int32_t rootScaleIndex;
};

// Appends the transform and, depth first, everything below it, each with the CRC-32 of its path; the node is the
// avatar skeleton node of that ID, or without `skeletonNode` the position of the path in the avatar's name array
// (none without an avatar).
void GenerateTransformBindingMapRecursive(Transform& transform, const talvine::crc32* parent,
                                          std::vector<BoundTransform>& out,
                                          const talvine::animation::AvatarConstant* avatar, bool skeletonNode = true);

AvatarBindingConstant* CreateAvatarBindingConstant(Transform& root, const talvine::animation::AvatarConstant* avatar,
                                                   talvine::memory::Allocator& allocator);
AvatarBindingConstant* CreateAvatarBindingConstantOpt(Transform& root,
                                                      const talvine::animation::AvatarConstant* avatar,
                                                      talvine::memory::Allocator& allocator);
void DestroyAvatarBindingConstant(AvatarBindingConstant* constant, talvine::memory::Allocator& allocator);
// Clears every skeleton binding and exposed entry that points to the object.
void InvalidateAvatarBindingObject(AvatarBindingConstant& constant, const Object* object);

// The number of leading transform slots to bind: trailing constant slots equal to their transforms' current values
// are left out.
uint32_t CalculateTransformBindingSizeBasedOnConstantOptimization(const AnimationSetBindings& bindings,
                                                                  const std::vector<Transform*>& transforms);
// The same against the avatar's default pose (bindings without a skeleton node are passed over).
uint32_t CalculateTransformBindingSizeBasedOnConstantOptimization(const AnimationSetBindings& bindings,
                                                                  const talvine::animation::AvatarConstant& avatar);

talvine::animation::ControllerBindingConstant* CreateControllerBindingConstant(
    const talvine::animation::ControllerConstant* controller, const talvine::animation::AnimationSet* set,
    const talvine::ValueArrayConstant* values, uint32_t valueCount,
    const talvine::animation::AvatarConstant* avatar, talvine::memory::Allocator& allocator);
void DestroyControllerBindingConstant(talvine::animation::ControllerBindingConstant* constant,
                                      talvine::memory::Allocator& allocator);

AnimatorGenericBindingConstant* CreateAnimatorGenericBindings(const AnimationSetBindings& bindings, Transform& root,
                                                              const talvine::animation::AvatarConstant* avatar,
                                                              const talvine::animation::ControllerConstant* controller,
                                                              bool allowConstantOptimization,
                                                              talvine::memory::Allocator& allocator);
// Optimised form: no transform slots; floats and references bind to the exposed transform of their path's node.
AnimatorGenericBindingConstant* CreateAnimatorGenericBindingsOpt(
    const AnimationSetBindings& bindings, Transform& root, const talvine::animation::AvatarConstant* avatar,
    const talvine::animation::ControllerConstant* controller, bool allowConstantOptimization,
    talvine::memory::Allocator& allocator);
void DestroyAnimatorGenericBindings(AnimatorGenericBindingConstant* constant, talvine::memory::Allocator& allocator);

// Writers. The transform writes record change flags without notifying; the others run on the main thread.
void SetGenericTransformPropertyValues(const AnimatorGenericBindingConstant& constant,
                                       const talvine::ValueArray& values, Transform* skip);
// Local pose: nodes 1 … count - 1 get position and rotation; node 0 and scales are not written.
void SetHumanTransformPropertyValues(const AvatarBindingConstant& constant,
                                     const talvine::skeleton::SkeletonPose& localPose);
// Global pose: each exposed transform takes its driving node's world position and rotation.
void SetFlattenedSkeletonTransformsMainThread(const AvatarBindingConstant& constant,
                                              const talvine::skeleton::SkeletonPose& globalPose,
                                              const talvine::animation::AvatarConstant* avatar);
void SetGenericFloatPropertyValues(const AnimatorGenericBindingConstant& constant, const talvine::ValueArray& values);
void SetGenericPPtrPropertyValues(const AnimatorGenericBindingConstant& constant, const talvine::ValueArray& values);
void SetTransformPropertyApplyMainThread(Transform& root);
bool HasGenericRootTransformPropertyValues(const AnimatorGenericBindingConstant& constant, bool rootMotion);
void SetGenericRootTransformPropertyValues(const AnimatorGenericBindingConstant& constant,
                                           const talvine::ValueArray& values, Transform& root, bool rootMotion);
}
}
