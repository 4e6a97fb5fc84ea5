/*
 * Connects animation values to the objects of a transform hierarchy and writes them there on
 * request. Creation hashes the paths below a root, matches them with the animation set's bindings
 * and the avatar's skeleton, and yields constants holding targets, indices and starting values;
 * the Set functions copy value arrays or poses into those targets. A transform record stores no
 * slot number: the loops that build, map, fill and write count per channel in binding order, so
 * they must all count alike. Constants listen for the destruction of their targets, and the
 * Destroy functions remove the listeners before freeing memory.
 */
#include "Runtime/Animation/AnimatorGenericBinding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Animation/AnimationBinder.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/animation/controllerbinding.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/generic/valuearray.h"
#include "Runtime/talvine/skeleton/skeleton.h"

namespace KorvaEngine
{
namespace Animation
{
namespace
{
const int kGenericWriterRectTransformClassID = 224;

// Folds the two ways of having no skeleton, no avatar and an avatar with an empty pointer, into
// one null. A non-null result also proves that `avatar` is set, which callers use when they go on
// to read other avatar fields without testing again.
const talvine::skeleton::Skeleton* GenericWriterSkeleton(const talvine::animation::AvatarConstant* avatar)
{
    return avatar != nullptr && !avatar->m_AvatarSkeleton.IsNull() ? avatar->m_AvatarSkeleton.Get() : nullptr;
}

// Normalised, or the identity for a quaternion of no length.
Quaternionf GenericWriterRotation(const math::float4& q)
{
    const float square = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // Written as a negated comparison so that NaN fails it too; `square <= 1e-30f` would let NaN
    // through. The finiteness test catches components so large that their squares overflow.
    if (!(square > 1e-30f) || !std::isfinite(square))
        return Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    // For (0, 0, 0, 2) the square is 4 and the inverse 0.5, which gives (0, 0, 0, 1).
    const float inverse = 1.0f / std::sqrt(square);
    return Quaternionf(q.x * inverse, q.y * inverse, q.z * inverse, q.w * inverse);
}

// Writes one value slot to one transform. The channel is 1 for position, 2 for rotation and 3 for
// scale, the same numbers as a binding's bindType; others are ignored. `compare` picks the setters
// that look at the present value first, which callers ask for when the hierarchy contains a rect
// transform. Neither kind notifies, so the caller has to have the changes sent afterwards.
void GenericWriterTransformSlot(Transform& transform, int channel, const math::float4& value, bool compare)
{
    switch (channel)
    {
        case 1:
            if (compare)
                transform.SetLocalPositionOnCompareWithoutNotification(Vector3f(value.x, value.y, value.z));
            else
                transform.SetLocalPositionWithoutNotification(Vector3f(value.x, value.y, value.z));
            break;
        case 2:
            if (compare)
                transform.SetLocalRotationOnCompareWithoutNotification(GenericWriterRotation(value));
            else
                transform.SetLocalRotationWithoutNotification(GenericWriterRotation(value));
            break;
        case 3:
            if (compare)
                transform.SetLocalScaleOnCompareWithoutNotification(Vector3f(value.x, value.y, value.z));
            else
            {
                transform.SetLocalScaleWithoutNotification(Vector3f(value.x, value.y, value.z));
                transform.RecalculateTransformType();
            }
            break;
        default:
            break;
    }
}

// Clears every record and curve whose target object is the destroyed one.
void GenericBindingCallback(void* userData, void* sender, int event)
{
    // Other events of the object leave the bindings valid, so they are passed over.
    if (event != 2)
        return;
    AnimatorGenericBindingConstant& constant = *static_cast<AnimatorGenericBindingConstant*>(userData);
    Object* destroyed = static_cast<Object*>(sender);
    BoundCurve* arrays[3] = {constant.transformBindings, constant.genericBindings, constant.genericPPtrBindings};
    const uint32_t counts[3] = {constant.transformBindingsCount, constant.genericBindingsCount,
                                constant.genericPPtrBindingsCount};
    // The scan runs through all three arrays without stopping at the first hit, because one object
    // can be the target of several curves. Pointers cleared here are also what keeps the Destroy
    // function from touching the object later.
    for (int a = 0; a < 3; ++a)
        for (uint32_t i = 0; i < counts[a]; ++i)
            if (arrays[a][i].targetObject == destroyed)
            {
                // Transform records keep their channel so the running indices stay.
                if (a == 0)
                    arrays[a][i].targetObject = nullptr;
                else
                    arrays[a][i] = BoundCurve();
            }
}

// Adds or removes the destruction listener on every target. The constant's address is the
// listener's user data, so the constant must not move or be freed while listeners are on.
void GenericBindingCallbacks(AnimatorGenericBindingConstant& constant, bool add)
{
    BoundCurve* arrays[3] = {constant.transformBindings, constant.genericBindings, constant.genericPPtrBindings};
    const uint32_t counts[3] = {constant.transformBindingsCount, constant.genericBindingsCount,
                                constant.genericPPtrBindingsCount};
    for (int a = 0; a < 3; ++a)
        for (uint32_t i = 0; i < counts[a]; ++i)
        {
            Object* target = arrays[a][i].targetObject;
            if (target == nullptr)
                continue;
            // Several curves often share a target, for instance position and rotation of one
            // transform. The check registers the listener once per object; a single call already
            // clears all records of that object.
            if (add && !target->HasEvent(&GenericBindingCallback, &constant))
                target->AddEvent(&GenericBindingCallback, &constant);
            else if (!add)
                target->RemoveEvent(&GenericBindingCallback, &constant);
        }
}

// Awakens each changed object once per run of writes on it.
class GenericWriterAwakener
{
public:
    // A run means consecutive writes: targets A, A, B give one awakening for A, when B arrives,
    // and one for B at the final Flush. A, B, A would awaken A twice. The last object is awakened
    // only by Flush, so each loop has to end with it.
    void Changed(Object* object)
    {
        if (object == m_Last)
            return;
        Flush();
        m_Last = object;
    }
    void Flush()
    {
        // Runs after all writes of the run, so the object sees its complete new state rather than
        // one property at a time.
        if (m_Last != nullptr)
            BoundCurveValueAwakeGeneric(*m_Last);
        m_Last = nullptr;
    }

private:
    Object* m_Last = nullptr;
};

void GenericWriterChangedTarget(Object* target, GenericWriterAwakener& awakener)
{
    if (target == nullptr)
        return;
    // A rect transform's layout follows its position flag.
    if (Object::IsDerivedFromClassID(target->GetClassID(), kGenericWriterRectTransformClassID))
    {
        Transform* transform = static_cast<Transform*>(target);
        // Sets the position to the value it already has. The call is made for what the setter
        // marks, not for the value, and comes before the object is handed to the awakener.
        transform->SetLocalPositionWithoutNotification(transform->GetLocalPosition());
    }
    awakener.Changed(target);
}
}

namespace
{
// Two numberings are possible: the node index within the avatar's skeleton, or the position in its
// name array. The optimised form works with the second. Both give -1 for a path that is not there,
// and the name array yields its first match.
int32_t GenericWriterNode(const talvine::animation::AvatarConstant* avatar, uint32_t hash, bool skeletonNode)
{
    if (avatar == nullptr)
        return -1;
    if (skeletonNode)
    {
        const talvine::skeleton::Skeleton* skeleton = GenericWriterSkeleton(avatar);
        return skeleton != nullptr ? talvine::skeleton::SkeletonFindNode(skeleton, hash) : -1;
    }
    if (avatar->m_SkeletonNameIDArray.IsNull())
        return -1;
    for (uint32_t i = 0; i < avatar->m_SkeletonNameIDCount; ++i)
        if (avatar->m_SkeletonNameIDArray[i] == hash)
            return (int32_t)i;
    return -1;
}

void GenericWriterMap(Transform& transform, const talvine::crc32& crc, bool hasPath, uint32_t hash,
                      std::vector<BoundTransform>& out, const talvine::animation::AvatarConstant* avatar,
                      bool skeletonNode)
{
    // A transform is added before its children, so the map is in depth-first order with the root
    // first. The searches that take the first entry with a given hash depend on this when siblings
    // share a name.
    out.push_back(BoundTransform{hash, &transform, GenericWriterNode(avatar, hash, skeletonNode)});
    for (size_t i = 0; i < transform.GetChildrenCount(); ++i)
    {
        Transform* child = transform.GetChildPtr(i);
        if (child == nullptr)
            continue;
        // The path from the animator: names joined by '/', no '/' after the empty start.
        talvine::crc32 childCRC = crc;
        // The running checksum is copied for each child, so siblings do not influence each other.
        // Below a root started without a parent checksum, a child Hips is hashed as "Hips" and its
        // child Spine as "Hips/Spine"; the root's own name is not part of any path.
        if (hasPath)
        {
            const char separator = '/';
            childCRC.process_bytes(&separator, 1);
        }
        Korva::GameObject* gameObject = child->GetGameObjectPtr();
        childCRC.process_string(gameObject != nullptr ? gameObject->GetName() : "");
        GenericWriterMap(*child, childCRC, true, childCRC.checksum(), out, avatar, skeletonNode);
    }
}
}

void GenerateTransformBindingMapRecursive(Transform& transform, const talvine::crc32* parent,
                                          std::vector<BoundTransform>& out,
                                          const talvine::animation::AvatarConstant* avatar, bool skeletonNode)
{
    // With a parent checksum the transform counts as already having a path: it gets that checksum
    // as its hash, and its children are joined with a separator. Without one it is the start of
    // all paths and is listed under hash 0. Entries are appended, so `out` is not cleared here.
    const talvine::crc32 start = parent != nullptr ? *parent : talvine::crc32();
    GenericWriterMap(transform, start, parent != nullptr, parent != nullptr ? start.checksum() : 0, out, avatar,
                     skeletonNode);
}

namespace
{
void AvatarBindingCallback(void* userData, void* sender, int event)
{
    // Hands over to InvalidateAvatarBindingObject, so the constant's address has to stay valid for
    // as long as the listener is registered.
    if (event == 2)
        InvalidateAvatarBindingObject(*static_cast<AvatarBindingConstant*>(userData), static_cast<Object*>(sender));
}

// Null transforms are normal here: skeleton nodes without a transform, and entries cleared after
// their transform was destroyed. The HasEvent test keeps a transform that appears more than once
// from being registered twice.
void AvatarBindingCallbackOn(Transform* transform, AvatarBindingConstant& constant, bool add)
{
    if (transform == nullptr)
        return;
    if (!add)
        transform->RemoveEvent(&AvatarBindingCallback, &constant);
    else if (!transform->HasEvent(&AvatarBindingCallback, &constant))
        transform->AddEvent(&AvatarBindingCallback, &constant);
}

void AvatarBindingCallbacks(AvatarBindingConstant& constant, bool add)
{
    for (uint32_t i = 0; i < constant.skeletonBindingsCount; ++i)
        AvatarBindingCallbackOn(constant.skeletonBindings[i], constant, add);
    for (uint32_t i = 0; i < constant.exposedTransformCount; ++i)
        AvatarBindingCallbackOn(constant.exposedTransforms[i].transform, constant, add);
}

AvatarBindingConstant* AvatarBindingNew(talvine::memory::Allocator& allocator)
{
    AvatarBindingConstant* constant = allocator.Construct<AvatarBindingConstant>();
    if (constant != nullptr)
        *constant = AvatarBindingConstant();
    return constant;
}
}

// Builds the binding for a hierarchy whose skeleton transforms all exist: skeletonBindings has one
// slot per skeleton node and stays null for nodes that are not needed or not found. Without a
// skeleton the result is a constant with no bindings rather than null; null means the constant
// itself could not be allocated.
AvatarBindingConstant* CreateAvatarBindingConstant(Transform& root, const talvine::animation::AvatarConstant* avatar,
                                                   talvine::memory::Allocator& allocator)
{
    AvatarBindingConstant* constant = AvatarBindingNew(allocator);
    if (constant == nullptr)
        return nullptr;
    Korva::GameObject* rootObject = root.GetGameObjectPtr();
    constant->rootInstanceID = rootObject != nullptr ? rootObject->GetInstanceID() : 0;
    const talvine::skeleton::Skeleton* skeleton = GenericWriterSkeleton(avatar);
    if (skeleton == nullptr || skeleton->m_Count == 0)
        return constant;

    std::vector<BoundTransform> map;
    GenerateTransformBindingMapRecursive(root, nullptr, map, avatar, true);

    // Needed: the chain of the first human node up to the root, and every human node.
    const uint32_t count = skeleton->m_Count;
    std::vector<bool> needed(count, false);
    const int32_t* human = avatar->m_HumanSkeletonIndexArray.IsNull() ? nullptr : avatar->m_HumanSkeletonIndexArray.Get();
    const uint32_t humanCount = human != nullptr ? avatar->m_HumanSkeletonIndexCount : 0;
    // Walks from the first human node to its ancestors. With parents {-1, 0, 1, 2} and human[0] =
    // 3 it marks 3, 2, 1 and 0, then ends at -1. The step limit ends the walk even if the parent
    // indices form a loop.
    if (humanCount > 0)
        for (int32_t n = human[0], steps = 0; n >= 0 && (uint32_t)n < count && steps <= (int32_t)count;
             n = skeleton->m_Node[n].m_ParentId, ++steps)
            needed[n] = true;
    for (uint32_t i = 0; i < humanCount; ++i)
        if (human[i] >= 0 && (uint32_t)human[i] < count)
            needed[human[i]] = true;

    constant->skeletonBindings = allocator.ConstructArray<Transform*>(count);
    if (constant->skeletonBindings == nullptr)
        return constant;
    // Set only once the array exists, so the loops over skeletonBindingsCount never run on a null
    // array.
    constant->skeletonBindingsCount = count;
    for (const BoundTransform& entry : map)
    {
        const int32_t node = entry.nodeIndex;
        // The first transform found for a node keeps it. As the map is depth-first, a later
        // transform with the same path does not replace an earlier one.
        if (node < 0 || (uint32_t)node >= count || !needed[node] || constant->skeletonBindings[node] != nullptr)
            continue;
        constant->skeletonBindings[node] = entry.transform;
        constant->transformChangedMask = 3;
    }
    AvatarBindingCallbacks(*constant, true);
    return constant;
}

// Builds the binding for a hierarchy whose skeleton transforms were removed: only direct children
// of the root are kept, each with the skeleton node that places it. The map uses name-array
// positions here, unlike CreateAvatarBindingConstant.
AvatarBindingConstant* CreateAvatarBindingConstantOpt(Transform& root,
                                                      const talvine::animation::AvatarConstant* avatar,
                                                      talvine::memory::Allocator& allocator)
{
    AvatarBindingConstant* constant = AvatarBindingNew(allocator);
    if (constant == nullptr)
        return nullptr;
    std::vector<BoundTransform> map;
    GenerateTransformBindingMapRecursive(root, nullptr, map, avatar, false);
    const talvine::skeleton::Skeleton* skeleton = GenericWriterSkeleton(avatar);

    std::vector<ExposedTransform> exposed;
    for (const BoundTransform& entry : map)
    {
        if (entry.transform->GetParent() != &root)
            continue;
        ExposedTransform item{entry.transform, entry.nodeIndex, entry.nodeIndex};
        // A skinned mesh is placed by its mesh's root bone.
        Korva::GameObject* gameObject = entry.transform->GetGameObjectPtr();
        SkinnedMeshRenderer* skin = gameObject != nullptr ? FindSkinnedMeshRendererByType(*gameObject) : nullptr;
        Mesh* mesh = skin != nullptr ? skin->GetMesh() : nullptr;
        // The mesh's root bone replaces only the index used for placing. A child at name-array
        // position 5 whose mesh is rooted at node 2 keeps 5 as its other index and follows node 2.
        // If the bone is not in the skeleton, both stay 5.
        if (mesh != nullptr && mesh->GetRootBoneNameHash() != 0 && skeleton != nullptr)
        {
            const int32_t node = talvine::skeleton::SkeletonFindNode(skeleton, mesh->GetRootBoneNameHash());
            if (node != -1)
                item.skeletonIndexForUpdateTransform = node;
        }
        // Tested after the mesh step on purpose: a child without a name-array position of its own
        // is still kept when its mesh's root bone was found.
        if (item.skeletonIndexForUpdateTransform != -1)
            exposed.push_back(item);
    }
    if (!exposed.empty())
    {
        constant->exposedTransforms = allocator.ConstructArray<ExposedTransform>(exposed.size());
        if (constant->exposedTransforms != nullptr)
        {
            constant->exposedTransformCount = (uint32_t)exposed.size();
            // A bytewise copy, so ExposedTransform has to remain a plain struct without members
            // that own anything.
            std::memcpy(constant->exposedTransforms, exposed.data(), sizeof(ExposedTransform) * exposed.size());
        }
    }
    AvatarBindingCallbacks(*constant, true);
    return constant;
}

void DestroyAvatarBindingConstant(AvatarBindingConstant* constant, talvine::memory::Allocator& allocator)
{
    if (constant == nullptr)
        return;
    // Has to come first, since it reads the transforms from the arrays freed below. Transforms
    // destroyed earlier are null by now and are skipped.
    AvatarBindingCallbacks(*constant, false);
    if (constant->skeletonBindings != nullptr)
        allocator.Deallocate(constant->skeletonBindings);
    if (constant->exposedTransforms != nullptr)
        allocator.Deallocate(constant->exposedTransforms);
    allocator.Deallocate(constant);
}

void InvalidateAvatarBindingObject(AvatarBindingConstant& constant, const Object* object)
{
    if (object == nullptr)
        return;
    // Slots are nulled rather than removed: the position in skeletonBindings is the skeleton node
    // index, and closing the gap would send poses to the wrong transforms.
    for (uint32_t i = 0; i < constant.skeletonBindingsCount; ++i)
        if (constant.skeletonBindings[i] == object)
            constant.skeletonBindings[i] = nullptr;
    for (uint32_t i = 0; i < constant.exposedTransformCount; ++i)
        if (constant.exposedTransforms[i].transform == object)
            constant.exposedTransforms[i].transform = nullptr;
}

namespace
{
// `reference(i, channel, out)` gives binding i's target value, false to pass the binding over.
template<class Reference>
uint32_t GenericWriterConstantCount(const AnimationSetBindings& bindings, Reference reference)
{
    // The result can never be less than the number of animated bindings. Only the tail of constant
    // bindings is examined, and it can be cut only from the end, because bindings are addressed by
    // position. With 4 animated and 3 constant bindings, of which only the one at index 5 differs,
    // the result is 6: index 6 is dropped, while index 4 stays although it matches.
    uint32_t count = bindings.transformBindingsNonConstantSize;
    uint32_t valueIndex = 0;
    for (uint32_t i = bindings.transformBindingsNonConstantSize; i < bindings.transformBindingsSize; ++i)
    {
        const TransformBinding& binding = bindings.transformBindings[i];
        const uint32_t curves = (uint32_t)GetCurveCountForBindingType(binding.bindType);
        const uint32_t first = valueIndex;
        // Advanced before any test, so that a binding passed over still uses up its values. The
        // constant values lie back to back: curve counts of 3, 4 and 3 start at offsets 0, 3 and
        // 7.
        valueIndex += curves;
        float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        // The range test comes before the values are read, and the limit of 4 protects the local
        // array. A binding passed over does not raise the count, though a later differing one
        // still includes it.
        if (valueIndex > bindings.constantCurveValueCount || curves > 4 || binding.bindType < 1 ||
            binding.bindType > 3 || !reference(i, binding.bindType, value))
            continue;
        for (uint32_t k = 0; k < curves; ++k)
            if (std::fabs(bindings.constantCurveValues[first + k] - value[k]) > 0.00001f)
            {
                count = i + 1;
                break;
            }
    }
    return count;
}
}

// Compares the constant curves with the transforms' present local values. `transforms` runs
// parallel to the transform bindings; a missing or null entry is passed over, since a binding
// without a target has nothing to write. A constant curve that equals what the transform already
// holds can be left out.
uint32_t CalculateTransformBindingSizeBasedOnConstantOptimization(const AnimationSetBindings& bindings,
                                                                  const std::vector<Transform*>& transforms)
{
    return GenericWriterConstantCount(bindings, [&](uint32_t i, uint32_t channel, float* out) {
        Transform* transform = i < transforms.size() ? transforms[i] : nullptr;
        if (transform == nullptr)
            return false;
        if (channel == 1)
            std::memcpy(out, &transform->GetLocalPosition(), sizeof(float) * 3);
        else if (channel == 2)
        {
            const Quaternionf& q = transform->GetLocalRotation();
            out[0] = q.x, out[1] = q.y, out[2] = q.z, out[3] = q.w;
        }
        else
            std::memcpy(out, &transform->GetLocalScale(), sizeof(float) * 3);
        return true;
    });
}

// The same count for a hierarchy without skeleton transforms: the avatar's default pose takes the
// place of the present values. A path that is not in the skeleton, or a node beyond the pose, is
// passed over.
uint32_t CalculateTransformBindingSizeBasedOnConstantOptimization(const AnimationSetBindings& bindings,
                                                                  const talvine::animation::AvatarConstant& avatar)
{
    const talvine::skeleton::Skeleton* skeleton = GenericWriterSkeleton(&avatar);
    const talvine::skeleton::SkeletonPose* pose = avatar.m_DefaultPose.IsNull() ? nullptr : avatar.m_DefaultPose.Get();
    return GenericWriterConstantCount(bindings, [&](uint32_t i, uint32_t channel, float* out) {
        if (skeleton == nullptr || pose == nullptr)
            return false;
        const int32_t node = talvine::skeleton::SkeletonFindNode(skeleton, bindings.transformBindings[i].path);
        if (node < 0 || (uint32_t)node >= pose->m_Count)
            return false;
        const math::xform& x = pose->m_X[node];
        const math::float4& v = channel == 1 ? x.t : channel == 2 ? x.q : x.s;
        // Copies four floats for every channel; for position and scale the comparison stops at the
        // channel's curve count.
        out[0] = v.x, out[1] = v.y, out[2] = v.z, out[3] = v.w;
        return true;
    });
}

// Gathers what evaluation needs besides the targets: a value layout of its own with `valueCount`
// entries, a default value array made from it, a map from skeleton nodes to value slots, and a
// flag per layer for root motion. Avatar, controller and animation set are merely referred to and
// must outlive the result; the other members are owned by it.
talvine::animation::ControllerBindingConstant* CreateControllerBindingConstant(
    const talvine::animation::ControllerConstant* controller, const talvine::animation::AnimationSet* set,
    const talvine::ValueArrayConstant* values, uint32_t valueCount,
    const talvine::animation::AvatarConstant* avatar, talvine::memory::Allocator& allocator)
{
    using namespace talvine;
    animation::ControllerBindingConstant* constant = allocator.Construct<animation::ControllerBindingConstant>();
    if (constant == nullptr)
        return nullptr;
    constant->m_Avatar = avatar;
    constant->m_Controller = controller;
    constant->m_AnimationSet = set;
    const skeleton::Skeleton* skeleton = GenericWriterSkeleton(avatar);
    // One entry per skeleton node. The entries are filled in later by GenericWriterCreate, once it
    // is known which bindings are kept.
    if (skeleton != nullptr && skeleton->m_Count > 0)
        constant->m_SkeletonTQSMap = allocator.ConstructArray<animation::SkeletonTQSMap>(skeleton->m_Count);
    ValueArrayConstant* copy = CreateValueArrayConstantCopy(values, valueCount, allocator);
    constant->m_DynamicValuesConstant = copy;
    constant->m_DynamicValuesDefault = copy != nullptr ? CreateValueArray(copy, allocator) : nullptr;

    const uint32_t layers = controller != nullptr ? controller->m_LayerCount : 0;
    bool* layerMask = layers > 0 ? allocator.ConstructArray<bool>(layers) : nullptr;
    const int32_t rootIndex = avatar != nullptr ? avatar->m_RootMotionBoneIndex : -1;
    const bool hasRoot = skeleton != nullptr && rootIndex >= 0 && (uint32_t)rootIndex < skeleton->m_Count;
    const uint32_t rootID = hasRoot ? skeleton->m_ID[rootIndex] : 0;
    for (uint32_t l = 0; l < layers && layerMask != nullptr; ++l)
    {
        const animation::LayerConstant* layer =
            controller->m_LayerArray[l].IsNull() ? nullptr : controller->m_LayerArray[l].Get();
        const skeleton::SkeletonMask* mask =
            layer != nullptr && !layer->m_SkeletonMask.IsNull() ? layer->m_SkeletonMask.Get() : nullptr;
        // A layer takes part when it has no mask or an empty one. Otherwise the mask must list the
        // root motion bone with a weight above zero; a listed bone with weight 0 leaves the layer
        // out. Without a valid root motion bone, a layer with a filled mask is out as well.
        bool inLayer = mask == nullptr || mask->m_Count == 0;
        for (uint32_t e = 0; !inLayer && hasRoot && e < mask->m_Count; ++e)
            inLayer = mask->m_Data[e].m_PathHash == rootID && mask->m_Data[e].m_Weight > 0.0f;
        layerMask[l] = inLayer;
    }
    constant->m_RootMotionLayerMask = layerMask;
    return constant;
}

// Frees the owned members and then the constant itself; the avatar, controller and animation set
// it points to are left alone. The casts are needed because the owned members are held through
// pointers to const.
void DestroyControllerBindingConstant(talvine::animation::ControllerBindingConstant* constant,
                                      talvine::memory::Allocator& allocator)
{
    if (constant == nullptr)
        return;
    talvine::DestroyValueArray(const_cast<talvine::ValueArray*>(constant->m_DynamicValuesDefault), allocator);
    talvine::DestroyValueArrayConstant(const_cast<talvine::ValueArrayConstant*>(constant->m_DynamicValuesConstant),
                                       allocator);
    if (constant->m_SkeletonTQSMap != nullptr)
        allocator.Deallocate(const_cast<talvine::animation::SkeletonTQSMap*>(constant->m_SkeletonTQSMap));
    if (constant->m_RootMotionLayerMask != nullptr)
        allocator.Deallocate(const_cast<bool*>(constant->m_RootMotionLayerMask));
    allocator.Deallocate(constant);
}

namespace
{
BoundCurve* GenericWriterCurves(uint32_t count, talvine::memory::Allocator& allocator)
{
    // A count of zero gives null, which is fine for callers as their loops then do not run.
    return count > 0 ? allocator.ConstructArray<BoundCurve>(count) : nullptr;
}

const BoundTransform* GenericWriterFind(const std::vector<BoundTransform>& map, uint32_t path)
{
    // Linear search that returns the first entry, so of two transforms with the same path the one
    // met first in the hierarchy is animated. The pointer leads into `map` and is valid only while
    // the vector is not changed.
    for (const BoundTransform& entry : map)
        if (entry.pathHash == path)
            return &entry;
    return nullptr;
}

// The transform a float or reference binding targets: by path, or in the optimised form the exposed transform whose
// name-array position is the path's skeleton node.
Transform* GenericWriterTarget(const std::vector<BoundTransform>& map, uint32_t path,
                               const talvine::skeleton::Skeleton* skeleton, const Transform& root, bool optimized)
{
    if (!optimized)
    {
        const BoundTransform* entry = GenericWriterFind(map, path);
        return entry != nullptr ? entry->transform : nullptr;
    }
    const int32_t node = skeleton != nullptr ? talvine::skeleton::SkeletonFindNode(skeleton, path) : -1;
    // Must be tested before the search: transforms not in the name array also carry nodeIndex -1,
    // and the loop would otherwise return the first such child for an unknown path.
    if (node == -1)
        return nullptr;
    for (const BoundTransform& entry : map)
        if (entry.nodeIndex == node && entry.transform->GetParent() == &root)
            return entry.transform;
    return nullptr;
}
}

namespace
{
// Shared by both public forms. `optimized` decides how paths are resolved and whether transforms
// are bound at all. The steps build on one another: the number of kept bindings fixes the value
// layout, which fixes the slot map and the size of the default arrays.
AnimatorGenericBindingConstant* GenericWriterCreate(const AnimationSetBindings& bindings, Transform& root,
                                                    const talvine::animation::AvatarConstant* avatar,
                                                    const talvine::animation::ControllerConstant* controller,
                                                    bool allowConstantOptimization, bool optimized,
                                                    talvine::memory::Allocator& allocator)
{
    AnimatorGenericBindingConstant* constant = allocator.Construct<AnimatorGenericBindingConstant>();
    if (constant == nullptr)
        return nullptr;
    *constant = AnimatorGenericBindingConstant();
    constant->rootPositionIndex = constant->rootRotationIndex = constant->rootScaleIndex = -1;

    // 1-2: the hierarchy and the transform of each transform binding.
    // The optimised form maps name-array positions and finds each binding's node in the skeleton.
    const talvine::skeleton::Skeleton* avatarSkeleton = GenericWriterSkeleton(avatar);
    std::vector<BoundTransform> map;
    GenerateTransformBindingMapRecursive(root, nullptr, map, avatar, !optimized);
    // Both vectors run parallel to the transform bindings. In the optimised form only `nodes` is
    // filled, since the bones have no transforms; `found` then stays null throughout.
    std::vector<Transform*> found(bindings.transformBindingsSize, nullptr);
    std::vector<int32_t> nodes(bindings.transformBindingsSize, -1);
    for (uint32_t i = 0; i < bindings.transformBindingsSize; ++i)
    {
        if (optimized)
            nodes[i] = avatarSkeleton != nullptr
                ? talvine::skeleton::SkeletonFindNode(avatarSkeleton, bindings.transformBindings[i].path)
                : -1;
        else if (const BoundTransform* entry = GenericWriterFind(map, bindings.transformBindings[i].path))
        {
            found[i] = entry->transform;
            nodes[i] = entry->nodeIndex;
        }
    }

    // 3: the slots to bind.
    uint32_t count = bindings.transformBindingsSize;
    // The optimised count reads the avatar's default pose, hence the demand for an avatar. When
    // the test fails, all bindings are kept.
    if (allowConstantOptimization && (!optimized || avatar != nullptr))
    {
        count = optimized ? CalculateTransformBindingSizeBasedOnConstantOptimization(bindings, *avatar)
                          : CalculateTransformBindingSizeBasedOnConstantOptimization(bindings, found);
        // True when not one constant binding had to be kept, that is, when the targets already
        // hold all constant values that could be compared.
        constant->allBindingsConstantOptimized = count == bindings.transformBindingsNonConstantSize;
    }

    // 4: transform records (none in the optimised form: its values reach the skeleton).
    const uint32_t records = optimized ? 0 : count;
    constant->transformBindingsCount = records;
    constant->transformBindings = GenericWriterCurves(records, allocator);
    int32_t perChannel[3] = {0, 0, 0};
    for (uint32_t i = 0; i < records; ++i)
    {
        const uint32_t channel = bindings.transformBindings[i].bindType;
        BoundCurve& record = constant->transformBindings[i];
        record.targetType = (int)channel;
        record.targetObject = found[i];
        // Counted even when the transform was not found, because its value still takes a slot. For
        // the channels 1, 2, 1 the indices are 0, 0, 1, and the third binding keeps index 1
        // whether or not the first has a target.
        const int32_t index = channel >= 1 && channel <= 3 ? perChannel[channel - 1]++ : -1;
        Transform* transform = found[i];
        if (transform == nullptr)
            continue;
        // The bits of 3 are contained in 11, so the order of the records does not matter. Scale is
        // the one channel that adds a further bit.
        constant->transformChangedMask |= channel == 3 ? 11 : 3;
        if (transform->GetClassID() == kGenericWriterRectTransformClassID)
            constant->hasRectTransform = true;
        // The root's slots are remembered by index, so that SetGenericRootTransformPropertyValues
        // can write them without scanning the records. If several bindings name the root on one
        // channel, the last one counts.
        if (transform == &root)
        {
            if (channel == 1)
                constant->rootPositionIndex = index;
            else if (channel == 2)
                constant->rootRotationIndex = index;
            else if (channel == 3)
                constant->rootScaleIndex = index;
        }
    }

    // 5: float and object-reference curves.
    GenericAnimationBindingCache* cache = GetGenericAnimationBindingCache();
    constant->genericBindingsCount = bindings.genericBindingsSize;
    constant->genericBindings = GenericWriterCurves(bindings.genericBindingsSize, allocator);
    // Entry i of genericBindings belongs to float value i. A curve without a target is therefore
    // left in place as an unbound record, and is skipped when writing.
    for (uint32_t i = 0; i < bindings.genericBindingsSize && cache != nullptr; ++i)
        if (Transform* target = GenericWriterTarget(map, bindings.genericBindings[i].path, avatarSkeleton, root,
                                                    optimized))
            cache->BindGeneric(bindings.genericBindings[i], *target, constant->genericBindings[i]);
    constant->genericPPtrBindingsCount = bindings.genericPPtrBindingsSize;
    constant->genericPPtrBindings = GenericWriterCurves(bindings.genericPPtrBindingsSize, allocator);
    for (uint32_t i = 0; i < bindings.genericPPtrBindingsSize && cache != nullptr; ++i)
        if (Transform* target = GenericWriterTarget(map, bindings.genericPPtrBindings[i].path, avatarSkeleton, root,
                                                    optimized))
            cache->BindPPtrGeneric(bindings.genericPPtrBindings[i], *target, constant->genericPPtrBindings[i]);

    // 6: the controller binding constant over the bound values.
    const talvine::animation::AnimationSet* set = bindings.animationSet;
    const talvine::ValueArrayConstant* values = set != nullptr ? set->m_DynamicValuesConstant : nullptr;
    const uint32_t setValues = values != nullptr ? values->m_Count : 0;
    // The set's values less the transform bindings that were cut: with 10 transform bindings, 15
    // values in the set and 7 bindings kept, 12 remain.
    const uint32_t valueCount = count + setValues - bindings.transformBindingsSize;
    talvine::animation::ControllerBindingConstant* controllerBinding =
        CreateControllerBindingConstant(controller, set, values, valueCount, avatar, allocator);
    constant->controllerBindingConstant = controllerBinding;

    // 7: the skeleton value map, the callbacks and the defaults.
    if (controllerBinding != nullptr && controllerBinding->m_SkeletonTQSMap != nullptr)
    {
        const talvine::skeleton::Skeleton* skeleton = avatarSkeleton;
        talvine::animation::SkeletonTQSMap* tqs =
            const_cast<talvine::animation::SkeletonTQSMap*>(controllerBinding->m_SkeletonTQSMap);
        int32_t indices[3] = {0, 0, 0};
        // Repeats the per-channel counting of step 4, but over all kept bindings, because the
        // optimised form has no records to take it from. A binding without a node still uses up
        // its index. Both counts have to change together.
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t channel = bindings.transformBindings[i].bindType;
            if (channel < 1 || channel > 3)
                continue;
            const int32_t index = indices[channel - 1]++;
            const int32_t node = nodes[i];
            if (node < 0 || skeleton == nullptr || (uint32_t)node >= skeleton->m_Count)
                continue;
            if (channel == 1)
                tqs[node].m_TIndex = index;
            else if (channel == 2)
                tqs[node].m_QIndex = index;
            else
                tqs[node].m_SIndex = index;
        }
    }
    // Comes after all targets are bound, as it visits the records; a target bound later would go
    // unwatched.
    GenericBindingCallbacks(*constant, true);

    if (controllerBinding != nullptr && controllerBinding->m_DynamicValuesDefault != nullptr)
    {
        talvine::ValueArray& defaults = *const_cast<talvine::ValueArray*>(controllerBinding->m_DynamicValuesDefault);
        // In the optimised form the bones' starting values come from the avatar's default pose,
        // spread into the value slots by the map just filled. The record loop below then has
        // nothing to do, as there are no transform records.
        if (optimized && avatarSkeleton != nullptr && !avatar->m_DefaultPose.IsNull())
            talvine::animation::ValueFromSkeletonPose(avatarSkeleton, avatar->m_DefaultPose.Get(),
                                                      controllerBinding->m_SkeletonTQSMap, &defaults);
        uint32_t running[3] = {0, 0, 0};
        for (uint32_t i = 0; i < records; ++i)
        {
            const BoundCurve& record = constant->transformBindings[i];
            const int channel = record.targetType;
            if (channel < 1 || channel > 3)
                continue;
            // The same running index as in the records and the writer, advanced before the null
            // test. The comparisons with the array counts below keep a slot beyond the default
            // arrays from being written.
            const uint32_t index = running[channel - 1]++;
            Transform* transform = static_cast<Transform*>(record.targetObject);
            if (transform == nullptr)
                continue;
            if (channel == 1 && index < defaults.m_PositionCount)
            {
                const Vector3f& p = transform->GetLocalPosition();
                defaults.m_PositionValues[index] = math::float4(p.x, p.y, p.z, 0.0f);
            }
            else if (channel == 2 && index < defaults.m_QuaternionCount)
            {
                const Quaternionf& q = transform->GetLocalRotation();
                defaults.m_QuaternionValues[index] = math::float4(q.x, q.y, q.z, q.w);
            }
            else if (channel == 3 && index < defaults.m_ScaleCount)
            {
                const Vector3f& s = transform->GetLocalScale();
                defaults.m_ScaleValues[index] = math::float4(s.x, s.y, s.z, 0.0f);
            }
        }
        // Curves without a target keep the value CreateValueArray gave them. For bound ones the
        // object's present value becomes the default, and the same holds for the integer values of
        // reference curves.
        for (uint32_t i = 0; i < constant->genericBindingsCount && i < defaults.m_FloatCount; ++i)
            if (constant->genericBindings[i].targetType != kUnbound)
                defaults.m_FloatValues[i] = GetBoundCurveFloatValue(constant->genericBindings[i]);
        for (uint32_t i = 0; i < constant->genericPPtrBindingsCount && i < defaults.m_IntCount; ++i)
            if (constant->genericPPtrBindings[i].targetType != kUnbound)
                defaults.m_IntValues[i] = GetBoundCurveIntValue(constant->genericPPtrBindings[i]);
        // The controller's parameters linked to animated floats.
        if (controller != nullptr && !controller->m_Values.IsNull() && !controller->m_DefaultValues.IsNull() &&
            set != nullptr && set->m_ValueIndexArray != nullptr)
            talvine::ValueArrayReverseCopy(controller->m_Values.Get(), controller->m_DefaultValues.Get(),
                                           controllerBinding->m_DynamicValuesConstant, &defaults,
                                           set->m_ValueIndexArray);
    }
    return constant;
}
}

AnimatorGenericBindingConstant* CreateAnimatorGenericBindings(const AnimationSetBindings& bindings, Transform& root,
                                                              const talvine::animation::AvatarConstant* avatar,
                                                              const talvine::animation::ControllerConstant* controller,
                                                              bool allowConstantOptimization,
                                                              talvine::memory::Allocator& allocator)
{
    return GenericWriterCreate(bindings, root, avatar, controller, allowConstantOptimization, false, allocator);
}

AnimatorGenericBindingConstant* CreateAnimatorGenericBindingsOpt(
    const AnimationSetBindings& bindings, Transform& root, const talvine::animation::AvatarConstant* avatar,
    const talvine::animation::ControllerConstant* controller, bool allowConstantOptimization,
    talvine::memory::Allocator& allocator)
{
    return GenericWriterCreate(bindings, root, avatar, controller, allowConstantOptimization, true, allocator);
}

void DestroyAnimatorGenericBindings(AnimatorGenericBindingConstant* constant, talvine::memory::Allocator& allocator)
{
    if (constant == nullptr)
        return;
    // First, since the targets are found through the arrays that are freed below. Targets
    // destroyed in the meantime were cleared by the callback and are not touched.
    GenericBindingCallbacks(*constant, false);
    DestroyControllerBindingConstant(constant->controllerBindingConstant, allocator);
    if (constant->transformBindings != nullptr)
        allocator.Deallocate(constant->transformBindings);
    if (constant->genericBindings != nullptr)
        allocator.Deallocate(constant->genericBindings);
    if (constant->genericPPtrBindings != nullptr)
        allocator.Deallocate(constant->genericPPtrBindings);
    allocator.Deallocate(constant);
}

// Writes the value arrays to the bound transforms without notifying;
// SetTransformPropertyApplyMainThread has to follow for the changes to be sent. `skip` names one
// transform to leave alone, such as a root that is written separately, and may be null.
void SetGenericTransformPropertyValues(const AnimatorGenericBindingConstant& constant,
                                       const talvine::ValueArray& values, Transform* skip)
{
    uint32_t running[3] = {0, 0, 0};
    for (uint32_t i = 0; i < constant.transformBindingsCount; ++i)
    {
        const BoundCurve& record = constant.transformBindings[i];
        const int channel = record.targetType;
        if (channel < 1 || channel > 3)
            continue;
        // Advanced before the record can be passed over. Were it moved below the test, one
        // destroyed transform or the skipped one would shift the values of all later transforms on
        // the same channel.
        const uint32_t index = running[channel - 1]++;
        Transform* transform = static_cast<Transform*>(record.targetObject);
        if (transform == nullptr || transform == skip)
            continue;
        const math::float4* slots = channel == 1 ? values.m_PositionValues.Get()
                                              : channel == 2 ? values.m_QuaternionValues.Get()
                                                             : values.m_ScaleValues.Get();
        const uint32_t available = channel == 1 ? values.m_PositionCount
                                   : channel == 2 ? values.m_QuaternionCount
                                                  : values.m_ScaleCount;
        if (index >= available)
            continue;
        // A single rect transform anywhere in the bindings switches all writes of this constant to
        // the comparing setters.
        GenericWriterTransformSlot(*transform, channel, slots[index], constant.hasRectTransform);
    }
}

void SetHumanTransformPropertyValues(const AvatarBindingConstant& constant,
                                     const talvine::skeleton::SkeletonPose& localPose)
{
    const uint32_t count = std::min(constant.skeletonBindingsCount, localPose.m_Count);
    // Starts at 1, so node 0 is never written here. Bindings and pose share the node index, and
    // the smaller of the two counts bounds both. Scale is not written.
    for (uint32_t i = 1; i < count; ++i)
    {
        Transform* transform = constant.skeletonBindings[i];
        if (transform == nullptr)
            continue;
        const math::xform& x = localPose.m_X[i];
        transform->SetLocalPositionWithoutNotification(Vector3f(x.t.x, x.t.y, x.t.z));
        transform->SetLocalRotationWithoutNotification(GenericWriterRotation(x.q));
    }
}

void SetFlattenedSkeletonTransformsMainThread(const AvatarBindingConstant& constant,
                                              const talvine::skeleton::SkeletonPose& globalPose,
                                              const talvine::animation::AvatarConstant* /*avatar*/)
{
    for (uint32_t i = 0; i < constant.exposedTransformCount; ++i)
    {
        const ExposedTransform& entry = constant.exposedTransforms[i];
        // Uses the placing index, which for a skinned mesh may be its root bone's node. The pose
        // is a global one, so position and rotation are set together and not as local values.
        const int32_t node = entry.skeletonIndexForUpdateTransform;
        if (entry.transform == nullptr || node < 0 || (uint32_t)node >= globalPose.m_Count)
            continue;
        const math::xform& x = globalPose.m_X[node];
        entry.transform->SetPositionAndRotationSafe(Vector3f(x.t.x, x.t.y, x.t.z), GenericWriterRotation(x.q));
    }
}

void SetGenericFloatPropertyValues(const AnimatorGenericBindingConstant& constant, const talvine::ValueArray& values)
{
    GenericWriterAwakener awakener;
    for (uint32_t i = 0; i < constant.genericBindingsCount && i < values.m_FloatCount; ++i)
    {
        const BoundCurve& curve = constant.genericBindings[i];
        if (curve.targetType == kUnbound)
            continue;
        // The setter's result decides whether the target needs awakening; an object for which it
        // returns false is not handed to the awakener. Several curves on one object in a row share
        // one awakening.
        if (SetBoundCurveFloatValue(curve, values.m_FloatValues[i]))
            GenericWriterChangedTarget(curve.targetObject, awakener);
    }
    awakener.Flush();
}

void SetGenericPPtrPropertyValues(const AnimatorGenericBindingConstant& constant, const talvine::ValueArray& values)
{
    GenericWriterAwakener awakener;
    // Reference curves draw on the integer values, one per binding, and otherwise go the same way
    // as the float curves. The smaller count ends the loop.
    for (uint32_t i = 0; i < constant.genericPPtrBindingsCount && i < values.m_IntCount; ++i)
    {
        const BoundCurve& curve = constant.genericPPtrBindings[i];
        if (curve.targetType == kUnbound)
            continue;
        if (SetBoundCurveIntValue(curve, values.m_IntValues[i]))
            GenericWriterChangedTarget(curve.targetObject, awakener);
    }
    awakener.Flush();
}

void SetTransformPropertyApplyMainThread(Transform& root)
{
    // Sends, in one go, the changes that the setters without notification left pending, so it
    // belongs after the last of them in an update.
    root.SendTransformChangedToModifiedTransforms();
}

// Tells whether the root write would have something to do. With root motion on, position and
// rotation of the root belong to the motion and do not count; scale counts in both cases.
bool HasGenericRootTransformPropertyValues(const AnimatorGenericBindingConstant& constant, bool rootMotion)
{
    if (!rootMotion && (constant.rootPositionIndex != -1 || constant.rootRotationIndex != -1))
        return true;
    return constant.rootScaleIndex != -1;
}

void SetGenericRootTransformPropertyValues(const AnimatorGenericBindingConstant& constant,
                                           const talvine::ValueArray& values, Transform& root, bool rootMotion)
{
    const bool compare = constant.hasRectTransform;
    // Follows the same rule as HasGenericRootTransformPropertyValues, so the two have to be
    // changed together. An index of -1 means the root has no such binding, and it is tested before
    // the cast, which would turn it into a very large number.
    if (!rootMotion)
    {
        if (constant.rootPositionIndex != -1 && (uint32_t)constant.rootPositionIndex < values.m_PositionCount)
            GenericWriterTransformSlot(root, 1, values.m_PositionValues[constant.rootPositionIndex], compare);
        if (constant.rootRotationIndex != -1 && (uint32_t)constant.rootRotationIndex < values.m_QuaternionCount)
            GenericWriterTransformSlot(root, 2, values.m_QuaternionValues[constant.rootRotationIndex], compare);
    }
    if (constant.rootScaleIndex != -1 && (uint32_t)constant.rootScaleIndex < values.m_ScaleCount)
        GenericWriterTransformSlot(root, 3, values.m_ScaleValues[constant.rootScaleIndex], compare);
    // Sends the pending changes itself, including those left by transform writes made before this
    // call, and does so even if no root value was written.
    root.SendTransformChangedToModifiedTransforms();
}
}
}
