/*
 * Plays legacy clips: each clip becomes a state, and the states' curves are blended by layer and
 * weight and written straight into the bound transforms and fields. UpdateAnimation advances the
 * states, starts queued fades that are due and calls SampleInternal, which rebinds and sorts when
 * asked to, blends, applies additive states and notifies the transforms. The steps share
 * m_DirtyMask (1 asks for rebinding, 2 for sorting) and one index: entry j of m_BoundCurves
 * belongs to slot j of a state's curve array. m_AnimationStates owns the states, while m_Queued
 * and m_ActiveStates merely point at them.
 */
#include "Runtime/Animation/Animation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/AnimationManager.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(Animation, &Animation::InitializeClass, nullptr, &Animation::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(Animation)

namespace
{
const char kAnimationWrongStateError[] =
    "The animation state %s could not be played because it is not attached to the animation component!\n"
    "You have to provide an animation state that is attached to the same animation component.";
const char kAnimationQueuedCloneSuffix[] = " - Queued Clone";
// A weight at or below this counts as not playing: the same limit decides whether a state blends,
// whether a sample is needed and whether a sum of weights is large enough to divide by.
const float kAnimationWeightEpsilon = 0.0001f;
// Fades of this length or shorter are applied at once by CrossFade instead of over time.
const float kAnimationFadeEpsilon = 0.001f;
const int kAnimationRendererClassID = 25;
const size_t kAnimationStackScratchBytes = 2000;

// A scratch array: inside the object below 2,000 bytes, else from the temporary allocator.
template<class T>
class AnimationScratch
{
public:
    // No constructors run and nothing is zeroed, so T must be a plain type and the user must fill
    // each element before reading it. The limit itself goes to the allocator: 499 four-byte
    // elements (1,996 bytes) stay local, 500 (2,000 bytes) do not.
    explicit AnimationScratch(size_t count) : m_Data(reinterpret_cast<T*>(m_Local)), m_Heap(false)
    {
        if (count * sizeof(T) >= kAnimationStackScratchBytes)
        {
            m_Data = static_cast<T*>(KORVA_MALLOC_ALIGNED(kMemTempAlloc, count * sizeof(T), alignof(T)));
            m_Heap = true;
        }
    }
    ~AnimationScratch()
    {
        if (m_Heap)
            KORVA_FREE(kMemTempAlloc, m_Data);
    }
    // A copy would point into the other object's m_Local, or free the same heap block twice.
    AnimationScratch(const AnimationScratch&) = delete;
    AnimationScratch& operator=(const AnimationScratch&) = delete;
    T& operator[](size_t index) { return m_Data[index]; }
    T* Get() { return m_Data; }

private:
    alignas(16) unsigned char m_Local[kAnimationStackScratchBytes];
    T* m_Data;
    bool m_Heap;
};

// Higher layer first; on one layer the greater name first.
bool AnimationGreaterLayer(const AnimationState* a, const AnimationState* b)
{
    // CalculateWeights walks the states in this order and hands out weight from the top layer
    // down.
    if (a->GetLayer() != b->GetLayer())
        return a->GetLayer() > b->GetLayer();
    const KorvaStr& nameA = a->GetName();
    const KorvaStr& nameB = b->GetName();
    const size_t shorter = std::min(nameA.size(), nameB.size());
    const int order = std::memcmp(nameA.c_str(), nameB.c_str(), shorter);
    if (order != 0)
        return order > 0;
    // When one name is a prefix of the other the longer one goes first, so "run2" precedes "run".
    // Equal names give false both ways, as a sort comparison must.
    return nameA.size() > nameB.size();
}

// Selects the states of the base blend. Those with blend mode 1 are left to BlendAdditive, which
// works on top of its result.
bool AnimationStateBlends(const AnimationState& state)
{
    return state.GetClip() != nullptr && state.IsEnabled() && state.GetWeight() > kAnimationWeightEpsilon &&
           state.GetBlendMode() == 0;
}

// The curve kinds a clip curve may fill.
enum AnimationCurveType
{
    kAnimationFloatCurve,
    kAnimationVector3Curve,
    kAnimationQuaternionCurve
};

// The blenders cast the untyped curve pointer according to the bound kind, so a mismatch let
// through here would read a curve as the wrong type. Unbound slots accept anything because the
// blenders skip them.
bool AnimationCurveFitsKind(AnimationCurveType type, int kind)
{
    switch (kind)
    {
        case BoundCurveDeprecated::kUnbound:
            return true;
        case BoundCurveDeprecated::kLocalPosition:
        case BoundCurveDeprecated::kLocalScale:
            return type == kAnimationVector3Curve;
        case BoundCurveDeprecated::kLocalRotation:
            return type == kAnimationQuaternionCurve;
        default:
            return type == kAnimationFloatCurve;
    }
}

// Zero means "not computed yet". The reference is to the hash field of the clip's own curve, so
// the result stays with the clip and later rebuilds skip the calculation. A hash that really is 0
// is merely computed again.
uint32_t AnimationCurveHash(uint32_t& cached, const CurveID& id)
{
    if (cached == 0)
    {
        CurveID copy = id;
        copy.CalculateHash();
        cached = copy.hash;
    }
    return cached;
}

// Collects the properties the clip animates and fills in the curve hashes as it goes.
// AssignClipCurves builds its IDs from the same fields and reads those stored hashes, so this must
// run first for the clip, and a change to an ID here has to be made there too.
void InsertAnimationClipCurveIDs(CurveIDLookup& lookup, AnimationClip& clip)
{
    for (AnimationClip::QuaternionCurve& curve : clip.GetRotationCurves())
    {
        CurveID id(curve.path.c_str(), 4, "m_LocalRotation", nullptr, 0);
        id.hash = AnimationCurveHash(curve.hash, id);
        AnimationBinder::InsertCurveIDIntoLookup(lookup, id);
    }
    for (AnimationClip::Vector3Curve& curve : clip.GetPositionCurves())
    {
        CurveID id(curve.path.c_str(), 4, "m_LocalPosition", nullptr, 0);
        id.hash = AnimationCurveHash(curve.hash, id);
        AnimationBinder::InsertCurveIDIntoLookup(lookup, id);
    }
    for (AnimationClip::Vector3Curve& curve : clip.GetScaleCurves())
    {
        CurveID id(curve.path.c_str(), 4, "m_LocalScale", nullptr, 0);
        id.hash = AnimationCurveHash(curve.hash, id);
        AnimationBinder::InsertCurveIDIntoLookup(lookup, id);
    }
    for (AnimationClip::FloatCurve& curve : clip.GetFloatCurves())
    {
        BrannocScript* script = curve.script;
        CurveID id(curve.path.c_str(), curve.classID, curve.attribute.c_str(), script, 0);
        id.hash = AnimationCurveHash(curve.hash, id);
        AnimationBinder::InsertCurveIDIntoLookup(lookup, id);
    }
}

// Only a curve of the bound value's type takes the slot: a float curve never lands on a rotation.
void AssignBoundCurve(const CurveIDLookup& lookup, const CurveID& id, void* curve, AnimationCurveType type,
                      BoundCurveDeprecatedList& boundCurves, AnimationState& state)
{
    CurveIDLookup::const_iterator found = lookup.find(id);
    // The value found is an index into boundCurves, so it is checked against that list before use.
    if (found == lookup.end() || found->second >= boundCurves.size())
        return;
    const BoundCurveDeprecated& bound = boundCurves[found->second];
    const int kind = bound.GetKind();
    if (!AnimationCurveFitsKind(type, kind))
        return;
    // This range test needs position, rotation and scale to be consecutive kinds, with position
    // first and scale last. For these kinds targetObject is a Transform, which the state's mixing
    // rules may exclude; the state then gets no curve here and has no say in that property.
    if (kind >= BoundCurveDeprecated::kLocalPosition && kind <= BoundCurveDeprecated::kLocalScale &&
        !state.ShouldMixTransform(*static_cast<Transform*>(bound.targetObject)))
        return;
    // The slot keeps a raw pointer into the clip, so the clip's curve lists must not be moved or
    // freed while it is in use. Changing them calls for a rebuild through dirty bit 1.
    state.GetCurves()[found->second] = curve;
}

// Curves without keys are passed over, so a curve assigned here has at least one key.
// BlendAdditive depends on that when it reads key 0 as its reference pose.
void AssignClipCurves(const CurveIDLookup& lookup, AnimationClip& clip, BoundCurveDeprecatedList& boundCurves,
                      AnimationState& state)
{
    for (AnimationClip::QuaternionCurve& curve : clip.GetRotationCurves())
        if (curve.curve.GetKeyCount() > 0)
            AssignBoundCurve(lookup, CurveID(curve.path.c_str(), 4, "m_LocalRotation", nullptr, curve.hash),
                             &curve.curve, kAnimationQuaternionCurve, boundCurves, state);
    for (AnimationClip::Vector3Curve& curve : clip.GetPositionCurves())
        if (curve.curve.GetKeyCount() > 0)
            AssignBoundCurve(lookup, CurveID(curve.path.c_str(), 4, "m_LocalPosition", nullptr, curve.hash),
                             &curve.curve, kAnimationVector3Curve, boundCurves, state);
    for (AnimationClip::Vector3Curve& curve : clip.GetScaleCurves())
        if (curve.curve.GetKeyCount() > 0)
            AssignBoundCurve(lookup, CurveID(curve.path.c_str(), 4, "m_LocalScale", nullptr, curve.hash),
                             &curve.curve, kAnimationVector3Curve, boundCurves, state);
    for (AnimationClip::FloatCurve& curve : clip.GetFloatCurves())
    {
        if (curve.curve.GetKeyCount() == 0)
            continue;
        BrannocScript* script = curve.script;
        AssignBoundCurve(lookup, CurveID(curve.path.c_str(), curve.classID, curve.attribute.c_str(), script, curve.hash),
                         &curve.curve, kAnimationFloatCurve, boundCurves, state);
    }
}

// The three evaluators trust the caller to pass a curve of the right type; AssignBoundCurve
// guarantees it by checking the kind before it fills a slot.
Vector3f AnimationEvaluateVector3(void* curve, float time)
{
    return static_cast<AnimationCurveTpl<Vector3f>*>(curve)->EvaluateClamp(time);
}

Quaternionf AnimationEvaluateQuaternion(void* curve, float time)
{
    return static_cast<AnimationCurveTpl<Quaternionf>*>(curve)->EvaluateClamp(time);
}

float AnimationEvaluateFloat(void* curve, float time)
{
    return static_cast<AnimationCurveTpl<float>*>(curve)->EvaluateClamp(time);
}

Quaternionf AnimationNormalizeOrIdentity(const Quaternionf& q)
{
    const float length = std::sqrt(Dot(q, q));
    // Written as a negated comparison so that a NaN length also ends in the identity rotation.
    // Samples that cancel each other out to nearly zero take the same way, which avoids dividing
    // by zero.
    if (!(length >= 0.00001f))
        return Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    return q * (1.0f / length);
}

// Layer weights of the states for one curve: contributing states (by mask bit, or tested) share their layer's part
// of what upper layers leave; the results sum to 1, or are all 0.
template<bool kUseMask>
void CalculateWeights(AnimationState** states, int count, int curveIndex, float* weights, uint32_t mask)
{
    // With no states, weights is left unwritten, so callers must not read it.
    if (count <= 0)
        return;
    AnimationScratch<int> layerOfState((size_t)count);
    AnimationScratch<float> layerSum((size_t)count);
    AnimationScratch<float> layerScale((size_t)count);
    // The scratch memory starts with undefined content, and the sums are accumulated in place.
    for (int i = 0; i < count; ++i)
        layerSum[(size_t)i] = 0.0f;

    int layerIndex = 0;
    int previousLayer = states[0]->GetLayer();
    for (int i = 0; i < count; ++i)
    {
        // In mask mode bit i stands for states[i], which limits count to 32, and curveIndex is not
        // used. Without a mask the state itself is tested, including whether it has a curve in
        // this slot.
        AnimationState& state = *states[i];
        bool contributes;
        if (kUseMask)
            contributes = (mask & (1u << i)) != 0;
        else
            contributes = AnimationStateBlends(state) && state.GetCurves() != nullptr &&
                          state.GetCurves()[curveIndex] != nullptr;
        if (contributes)
        {
            if (state.GetLayer() != previousLayer)
                ++layerIndex;
            layerSum[(size_t)layerIndex] += state.GetWeight();
            weights[i] = state.GetWeight();
            layerOfState[(size_t)i] = layerIndex;
        }
        else
        {
            // The layer index of a state that does not contribute is irrelevant, since its weight
            // is 0, but it must still be valid because the scaling loop below reads it for each
            // state.
            weights[i] = 0.0f;
            layerOfState[(size_t)i] = 0;
        }
        previousLayer = state.GetLayer();
    }

    // Example: an upper layer with weight 0.25 and a lower one with 0.5 and 1.0. The upper scale
    // is 1 and leaves 0.75; the lower sum is 1.5, so its scale is 0.75 / 1.5 = 0.5. The results
    // are 0.25, 0.25 and 0.5. An upper layer whose sum reaches 1 leaves nothing for those below.
    float remaining = 1.0f;
    for (int layer = 0; layer <= layerIndex; ++layer)
    {
        const float sum = layerSum[(size_t)layer];
        layerScale[(size_t)layer] = remaining / std::max(1.0f, sum);
        remaining = std::max(0.0f, remaining * (1.0f - sum));
    }

    float total = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        weights[i] *= layerScale[(size_t)layerOfState[(size_t)i]];
        total += weights[i];
    }
    // Dividing by the total makes a lone state at weight 0.5 count fully, so the property gets the
    // curve's value rather than half of it. A total near zero would blow up in the division and
    // gives zeros instead.
    if (total > kAnimationWeightEpsilon)
    {
        for (int i = 0; i < count; ++i)
            weights[i] /= total;
    }
    else
    {
        for (int i = 0; i < count; ++i)
            weights[i] = 0.0f;
    }
}

// Field writes tell their object once per run of curves on it.
class AnimationFieldAwakener
{
public:
    // Call it before writing the new value: a change of object wakes the previous one, whose run
    // of writes is complete by then. Kinds other than float and bool neither start nor end a run.
    void Wrote(const BoundCurveDeprecated& bound)
    {
        if (bound.GetKind() != BoundCurveDeprecated::kFloat && bound.GetKind() != BoundCurveDeprecated::kBool)
            return;
        if (bound.targetObject == m_Object)
            return;
        Flush();
        m_Object = bound.targetObject;
    }
    // Needed once more after the last curve, because the final object has no successor to trigger
    // its wake-up. Calling it with nothing pending does nothing.
    void Flush()
    {
        if (m_Object != nullptr)
            m_Object->AwakeFromLoad((AwakeFromLoadMode)0);
        m_Object = nullptr;
    }

private:
    Object* m_Object = nullptr;
};

void AnimationWriteVector3(const BoundCurveDeprecated& bound, const Vector3f& value)
{
    *static_cast<Vector3f*>(bound.target) = value;
    // The value is stored directly in the transform's memory, so the type the transform derives
    // from its scale has to be refreshed by hand.
    if (bound.GetKind() == BoundCurveDeprecated::kLocalScale)
        static_cast<Transform*>(bound.targetObject)->RecalculateTransformType();
}
} // namespace

Animation::Animation(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_WrapMode(0), m_PlayAutomatically(true), m_AnimatePhysics(false),
      m_CullingType(kCullingAlwaysAnimate), m_Visible(false), m_ActiveStates(), m_ActiveStateCount(0),
      m_DirtyMask(0), m_TransformChangeMask(0), m_AnimationManagerNode(this)
{
}

Animation::~Animation()
{
    // Also correct after MainThreadCleanup has run: the lists are empty by then and releasing them
    // again has no effect.
    m_AnimationManagerNode.RemoveFromList();
    ThreadedCleanup();
}

void Animation::InitializeClass()
{
    RegisterAllowNameConversion("Animation", "m_PlayFixedFrameRate", "m_AnimatePhysics");
    RegisterAllowNameConversion("Animation", "m_AnimateIfVisible", "m_AnimateOnlyIfVisible");
    AnimationState::InitializeClass();
    AnimationManager::InitializeClass();
}

void Animation::CleanupClass()
{
    AnimationState::CleanupClass();
    AnimationManager::CleanupClass();
}

void Animation::MainThreadCleanup()
{
    m_AnimationManagerNode.RemoveFromList();
    ThreadedCleanup();
    Super::MainThreadCleanup();
}

void Animation::ThreadedCleanup()
{
    // The renderers hold a raw pointer to this object as callback data, so they must be unhooked
    // before it goes away.
    ClearContainedRenderers();
    ReleaseAnimationStates();
    m_BoundCurves.clear();
    m_DirtyMask |= 1;
}

void Animation::ReleaseAnimationStates()
{
    // The queue and the active array point at these same states, so both are reset below together
    // with the list. Neither may outlive a deletion.
    for (AnimationState* state : m_AnimationStates)
        KORVA_DELETE(state, kMemAnimation);
    m_AnimationStates.clear();
    m_Queued.clear();
    m_ActiveStateCount = 0;
}

void Animation::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    ClearContainedRenderers();
    // Without states there is nothing to cull yet; BuildAnimationStates collects the renderers
    // itself once it has created them.
    if (m_CullingType == kCullingBasedOnRenderers && !m_AnimationStates.empty())
        RecomputeContainedRenderers();
    // Starts by itself only for the load, creation and activation modes. Another kind of awake,
    // such as mode 0, leaves playback as it is.
    if (m_PlayAutomatically && (mode & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad |
                                        kActivateAwakeFromLoad)) != 0 &&
        IsActive() && IsWorldPlaying())
        Play(kPlayAllLayers);
}

void Animation::Deactivate(Korva::DeactivateOperation operation)
{
    Super::Deactivate(operation);
    Stop();
    // Drops the raw pointers into the bound objects while inactive. Dirty bit 1 makes the next
    // sample bind again.
    if (!m_BoundCurves.empty())
    {
        m_BoundCurves.clear();
        m_DirtyMask |= 1;
    }
}

void Animation::AddToManager()
{
    // Unlinking first lets this be called whenever a condition changes: the node ends up in at
    // most one of the manager's lists, or in none if a test below fails.
    m_AnimationManagerNode.RemoveFromList();
    AnimationManager* manager = GetAnimationManager();
    if (manager == nullptr)
        return;
    // While playing, the component must be enabled, active, not culled and have states. Outside
    // play mode being active is enough, and the ordinary list is used whatever m_AnimatePhysics
    // says.
    if (IsWorldPlaying())
    {
        const bool culled = m_CullingType != kCullingAlwaysAnimate && !m_Visible;
        if (!GetEnabled() || culled || !IsActive() || m_AnimationStates.empty())
            return;
        if (m_AnimatePhysics)
            manager->AddFixedAnimation(m_AnimationManagerNode);
        else
            manager->AddAnimation(m_AnimationManagerNode);
    }
    else if (IsActive())
        manager->AddAnimation(m_AnimationManagerNode);
}

void Animation::RemoveFromManager()
{
    m_AnimationManagerNode.RemoveFromList();
}

// Returns the clip if it can be used, else null. A null reference passes silently; a clip that is
// not marked legacy logs a warning and is then skipped by BuildAnimationStates.
AnimationClip* Animation::GetClipLegacyWarning(AnimationClip* clip)
{
    if (clip == nullptr)
        return nullptr;
    if (clip->IsLegacy())
        return clip;
    const std::string message = std::string("The AnimationClip '") + clip->GetName() +
                                "' used by the Animation component '" + GetName() + "' must be marked as Legacy.";
    DebugStringToFile(message.c_str(), 0, __FILE__, __LINE__, kScriptingWarning, clip->GetInstanceID());
    return nullptr;
}

// Creates the states on demand and does nothing once there are some, so callers can put it in
// front of any lookup.
void Animation::BuildAnimationStates()
{
    if (!m_AnimationStates.empty() || m_Animations.empty())
        return;
    ReleaseAnimationStates();
    m_AnimationStates.reserve(m_Animations.size());
    TimeManager* timeManager = GetTimeManagerPtr();
    const double time = timeManager != nullptr ? timeManager->GetCurTime() : 0.0;
    for (const PPtr<AnimationClip>& reference : m_Animations)
    {
        AnimationClip* clip = GetClipLegacyWarning(reference);
        if (clip == nullptr)
            continue;
        AnimationState* state = KORVA_NEW(AnimationState, kMemAnimation)();
        m_AnimationStates.push_back(state);
        // A clip's own wrap mode wins, and 0 means it has none: a clip with 0 under a component
        // with 2 plays with 2.
        const int wrapMode = clip->GetWrapMode() != 0 ? clip->GetWrapMode() : m_WrapMode;
        state->Init(clip->GetName(), clip, time, wrapMode, false);
    }
    if (m_CullingType == kCullingBasedOnRenderers)
        RecomputeContainedRenderers();
    m_DirtyMask |= 1;
    // AddToManager turns away a component without states while playing, so registration has to be
    // tried again now that they exist.
    AddToManager();
}

AnimationState* Animation::GetState(AnimationClip* clip)
{
    BuildAnimationStates();
    for (AnimationState* state : m_AnimationStates)
        if (state->GetClip() == clip)
            return state;
    return nullptr;
}

// Plays the default clip. False means there is no clip, or that no attached state uses it.
bool Animation::Play(int mode)
{
    AnimationClip* clip = m_Animation;
    if (clip == nullptr)
        return false;
    AnimationState* state = GetState(clip);
    if (state == nullptr)
    {
        LogString("Default clip could not be found in attached animations list.");
        return false;
    }
    Play(*state, mode);
    return true;
}

// An immediate play is a cross-fade of length 0. A queued play passes queue mode 0, which makes
// QueueCrossFade wait for the current animations to end.
void Animation::Play(AnimationState& state, int mode)
{
    if (mode == kPlayQueued)
        QueueCrossFade(state, 0.0f, 0, 0);
    else
        CrossFade(state, 0.0f, mode, true);
}

void Animation::LogWrongState(const AnimationState& state)
{
    char buffer[512];
    // A long state name is cut off to fit the buffer, and the text stays null-terminated.
    std::snprintf(buffer, sizeof(buffer), kAnimationWrongStateError, state.GetName().c_str());
    DebugStringToFile(buffer, 0, __FILE__, __LINE__, kError, GetInstanceID());
}

// Brings state up to full weight and takes the others down, on its own layer or on all layers if
// mode has that bit. The state is recognised by address while walking m_AnimationStates, so one
// belonging to another component is never enabled and ends in the error message.
void Animation::CrossFade(AnimationState& state, float fadeLength, int mode, bool clearQueued)
{
    const bool allLayers = (mode & kPlayAllLayers) != 0;
    const int layer = state.GetLayer();
    bool found = false;
    for (AnimationState* other : m_AnimationStates)
    {
        if (!allLayers && other->GetLayer() != layer)
            continue;
        if (other == &state)
        {
            state.SetEnabled(true);
            if (fadeLength > kAnimationFadeEpsilon)
                state.SetWeightTarget(1.0f, fadeLength, false);
            else
                state.SetWeightTargetImmediate(1.0f, false);
            state.SetupFadeout(fadeLength);
            found = true;
        }
        else if (fadeLength > kAnimationFadeEpsilon)
            other->SetWeightTarget(0.0f, fadeLength, true);
        else
        {
            other->Stop();
            other->SetWeight(0.0f);
        }
    }

    if (clearQueued)
    {
        // Newer playback overrides what was waiting on the affected layers. UpdateQueuedAnimations
        // passes false for clearQueued, otherwise starting one queued entry would discard those
        // behind it.
        for (size_t i = 0; i < m_Queued.size();)
        {
            AnimationState* queued = m_Queued[i].state;
            if (allLayers || queued->GetLayer() == layer)
            {
                queued->Stop();
                queued->SetAutoCleanup(true);
                // The clone is only marked here. m_AnimationStates still owns it, and
                // UpdateAnimation deletes it on its next pass.
                queued->MarkForCleanup();
                m_Queued.erase(m_Queued.begin() + (ptrdiff_t)i);
            }
            else
                ++i;
        }
    }

    if (!found)
        LogWrongState(state);
}

// Works on a clone, so the same state can be playing and waiting at once. A non-zero queueMode
// starts the clone right away; 0 leaves it in m_Queued. The returned clone belongs to this
// component and must not be deleted by the caller.
AnimationState* Animation::QueueCrossFade(AnimationState& state, float fadeLength, int queueMode, int mode)
{
    AnimationState* clone = CloneAnimation(&state);
    if (clone == nullptr)
    {
        LogWrongState(state);
        return nullptr;
    }
    clone->SetAutoCleanup(true);
    if (queueMode != 0)
        CrossFade(*clone, fadeLength, mode, true);
    else
        m_Queued.push_back(QueuedAnimation{mode, 0, fadeLength, clone});
    return clone;
}

AnimationState* Animation::CloneAnimation(AnimationState* state)
{
    // The search below needs the state list to exist. A state that is not in it yields null, which
    // QueueCrossFade reports as an error.
    BuildAnimationStates();
    if (state == nullptr ||
        std::find(m_AnimationStates.begin(), m_AnimationStates.end(), state) == m_AnimationStates.end())
        return nullptr;
    TimeManager* timeManager = GetTimeManagerPtr();
    const double time = timeManager != nullptr ? timeManager->GetCurTime() : 0.0;
    AnimationState* clone = KORVA_NEW(AnimationState, kMemAnimation)();
    clone->Init(state->GetName() + kAnimationQueuedCloneSuffix, state->GetClip(), time, state->GetWrapMode(), true);
    if (state->GetClip() == nullptr)
        clone->SetName(state->GetName() + kAnimationQueuedCloneSuffix);
    clone->SetParentName(state->GetName());
    clone->SetLayer(state->GetLayer());
    clone->SetClonedCurves(*state);
    // The clone takes its curves from the source, so no rebinding is needed. Its own flags are
    // cleared because UpdateAnimation would merge them into m_DirtyMask; bit 2 alone is set, to
    // sort the clone into place.
    clone->SetDirtyMask(0);
    m_AnimationStates.push_back(clone);
    m_DirtyMask |= 2;
    return clone;
}

void Animation::Stop()
{
    for (AnimationState* state : m_AnimationStates)
        state->Stop();
    m_Queued.clear();
}

// Makes the enabled states of a layer run in step by averaging their progress as a fraction of
// clip length, weighted by state weight, and giving each state that shared fraction back in its
// own length.
void Animation::SyncLayerTime(int layer)
{
    float weightSum = 0.0f;
    float speedSum = 0.0f;
    float timeSum = 0.0f;
    for (AnimationState* state : m_AnimationStates)
    {
        if (!state->IsEnabled() || state->GetLayer() != layer)
            continue;
        const float weight = std::max(state->GetWeight(), 0.0f);
        const float length = state->GetClipRange().second;
        weightSum += weight;
        speedSum += weight * state->GetSpeed() / length;
        timeSum += weight * (float)state->GetTime() / length;
    }
    // Without noticeable weight there is no meaningful average, and the divisions below would
    // fail.
    if (!(weightSum > kAnimationWeightEpsilon))
        return;
    for (AnimationState* state : m_AnimationStates)
    {
        if (!state->IsEnabled() || state->GetLayer() != layer)
            continue;
        const float length = state->GetClipRange().second;
        // Example: two states of weight 1 and speed 1 with lengths 2 and 4. speedSum is 0.5 + 0.25
        // = 0.75 and weightSum is 2, so the speeds become 0.75 and 1.5. Both then cover 0.375 of
        // their clip per second.
        state->SetSyncedSpeed(length * speedSum / weightSum);
        state->SetTime(length * timeSum / weightSum);
    }
}

namespace
{
// The longest remaining time of the enabled non-looping states, over all layers and on one layer; looping states
// make it infinite.
void AnimationGetQueueTimes(const Animation::AnimationStates& states, int layer, float& allTime, float& layerTime)
{
    // Starting at 0 keeps the results from going negative, which lets UpdateQueuedAnimations use
    // -1 for "not computed". With nothing enabled both stay 0 and a waiting entry can start at
    // once.
    allTime = 0.0f;
    layerTime = 0.0f;
    for (const AnimationState* state : states)
    {
        if (!state->IsEnabled())
            continue;
        float remaining;
        if (state->GetWrapMode() < AnimationState::kRepeat)
            remaining = state->GetClipRange().second - (float)state->GetTime();
        else
            remaining = std::numeric_limits<float>::infinity();
        allTime = std::max(allTime, remaining);
        if (state->GetLayer() == layer)
            layerTime = std::max(layerTime, remaining);
    }
}
}

// Starts each waiting entry whose fade is at least as long as what remains to play, so that the
// fade overlaps the end of the current animation. An all-layers entry looks at every layer, the
// others at their own. The times are kept between entries to avoid recomputing them.
void Animation::UpdateQueuedAnimations(bool& needsSample)
{
    float allTime = -1.0f;
    float layerTime = -1.0f;
    int computedLayer = std::numeric_limits<int>::min();
    for (size_t i = 0; i < m_Queued.size();)
    {
        QueuedAnimation& entry = m_Queued[i];
        const int layer = entry.state->GetLayer();
        float threshold;
        if (entry.mode != kPlayAllLayers)
        {
            if (layer != computedLayer || layerTime == -1.0f)
            {
                AnimationGetQueueTimes(m_AnimationStates, layer, allTime, layerTime);
                computedLayer = layer;
            }
            threshold = layerTime;
        }
        else
        {
            if (allTime == -1.0f)
            {
                AnimationGetQueueTimes(m_AnimationStates, layer, allTime, layerTime);
                computedLayer = layer;
            }
            threshold = allTime;
        }

        // With 0.2 seconds left, a fade of 0.3 starts now and one of 0.1 keeps waiting. An enabled
        // looping state makes the threshold infinite, so a finite fade waits until that state is
        // disabled.
        if (entry.fadeTime >= threshold)
        {
            // The values are copied first because erasing the entry invalidates the reference to
            // it.
            AnimationState* state = entry.state;
            const float fade = entry.fadeTime;
            const int mode = entry.mode;
            m_Queued.erase(m_Queued.begin() + (ptrdiff_t)i);
            CrossFade(*state, fade, mode, false);
            needsSample = true;
            // The cross-fade has changed which states are enabled, so the cached times no longer
            // hold for the entries that follow.
            allTime = -1.0f;
            layerTime = -1.0f;
        }
        else
            ++i;
    }
}

void Animation::UpdateAnimation(double time)
{
    // Runs before the states advance, so that they move on from the synchronised time and speed.
    for (int layer : m_SyncLayers)
        SyncLayerTime(layer);

    AnimationScratch<AnimationState*> stopped(m_AnimationStates.size() + 1);
    size_t stoppedCount = 0;
    bool needsSample = false;
    for (size_t i = 0; i < m_AnimationStates.size();)
    {
        AnimationState& state = *m_AnimationStates[i];
        if (state.IsEnabled())
        {
            // True marks a state that gets one more sample below. A state due for cleanup is kept
            // out, because it is deleted further down and the array would hold a dangling pointer.
            if (state.UpdateAnimationState(time, *this) && !state.ShouldCleanup())
                stopped[stoppedCount++] = &state;
            if (state.GetClip() != nullptr && state.IsEnabled() && state.GetWeight() > kAnimationWeightEpsilon)
                needsSample = true;
        }
        // States raise the same bits as the component; they are moved over and cleared so that
        // each request is handled once.
        m_DirtyMask |= (uint32_t)state.GetDirtyMask();
        state.SetDirtyMask(0);
        if (state.ShouldCleanup())
        {
            AnimationState* removed = m_AnimationStates[i];
            m_AnimationStates.erase(m_AnimationStates.begin() + (ptrdiff_t)i);
            // A queue entry for the deleted state must go as well, or UpdateQueuedAnimations would
            // read freed memory.
            for (size_t q = 0; q < m_Queued.size();)
            {
                if (m_Queued[q].state == removed)
                    m_Queued.erase(m_Queued.begin() + (ptrdiff_t)q);
                else
                    ++q;
            }
            KORVA_DELETE(removed, kMemAnimation);
            m_DirtyMask |= 2;
            // A new state may be allocated at the same address and look unchanged to
            // RebuildBoundStateMask. With the count at 0, any non-empty set of active states
            // differs and the masks are rebuilt.
            m_ActiveStateCount = 0;
            // The index stays put, since erasing has moved the next state into this position.
            continue;
        }
        ++i;
    }

    UpdateQueuedAnimations(needsSample);

    // Done after the queue step, so these states do not affect the remaining times computed there.
    // The setup must be undone after sampling, which is why a non-zero count forces a sample.
    for (size_t i = 0; i < stoppedCount; ++i)
        stopped[i]->SetupUnstoppedState();
    if (stoppedCount > 0)
        needsSample = true;
    if (needsSample)
    {
        SampleInternal();
        for (size_t i = 0; i < stoppedCount; ++i)
            stopped[i]->CleanupUnstoppedState();
    }
}

// Must run before anything is written through the bound pointers. The stored address is only
// compared with what the instance ID resolves to now, never dereferenced; one destroyed or
// replaced target discards the whole list and requests a rebind.
void Animation::ValidateBoundCurves()
{
    for (const BoundCurveDeprecated& bound : m_BoundCurves)
    {
        if (Object::IDToPointer(bound.targetInstanceID) != bound.targetObject)
        {
            m_BoundCurves.clear();
            m_DirtyMask |= 1;
            return;
        }
    }
}

void Animation::SortStates()
{
    std::stable_sort(m_AnimationStates.begin(), m_AnimationStates.end(), &AnimationGreaterLayer);
}

// Gathers the properties of all clips into one lookup, binds them to objects below this transform,
// then gives each state a curve array with one slot per property. All hashes must be in place
// before the second loop, which looks the curves up again.
void Animation::RebuildStateForEverything()
{
    Transform* transform = GetGameObjectPtr() != nullptr ? GetGameObjectPtr()->QueryComponentTransform() : nullptr;
    AnimationBinder* binder = GetAnimationBinder();
    if (transform != nullptr && binder != nullptr)
    {
        CurveIDLookup lookup;
        AnimationBinder::InitCurveIDLookup(lookup);
        for (AnimationState* state : m_AnimationStates)
            if (AnimationClip* clip = state->GetClip())
                InsertAnimationClipCurveIDs(lookup, *clip);
        binder->BindCurves(lookup, *transform, m_BoundCurves, m_AffectedRootTransforms, m_TransformChangeMask);
        for (AnimationState* state : m_AnimationStates)
        {
            state->CleanupCurves();
            // Sized from the shared lookup rather than from the state's own clip, so that one
            // index means the same property in every state.
            state->AllocateCurves((int)lookup.size());
            if (AnimationClip* clip = state->GetClip())
                AssignClipCurves(lookup, *clip, m_BoundCurves, *state);
        }
    }
    // The curve slots have changed, so the masks derived from them must be recomputed even if the
    // same states are active.
    m_ActiveStateCount = 0;
    m_DirtyMask &= ~1u;
}

// Lists the base-blend states in sorted order and records for each bound curve which of them drive
// it. False means the array filled up before the end of the state list, and the caller must use
// BlendGeneric.
bool Animation::RebuildBoundStateMask()
{
    bool changed = false;
    int count = 0;
    size_t examined = 0;
    for (; examined < m_AnimationStates.size() && count < kMaxActiveStates; ++examined)
    {
        AnimationState* state = m_AnimationStates[examined];
        if (!AnimationStateBlends(*state))
            continue;
        if (m_ActiveStates[count] != state)
            changed = true;
        m_ActiveStates[count++] = state;
    }
    if (examined < m_AnimationStates.size())
        return false;
    // The masks depend on which states are active and not on their weights, so a running fade does
    // not cause a rebuild.
    if (!changed && count == m_ActiveStateCount)
        return true;
    m_ActiveStateCount = count;
    for (size_t j = 0; j < m_BoundCurves.size(); ++j)
    {
        // Bit k stands for m_ActiveStates[k]: a curve driven by states 0 and 2 gets mask 5. This
        // needs kMaxActiveStates to be no more than 32.
        uint32_t mask = 0;
        for (int k = 0; k < count; ++k)
        {
            AnimationState::Curve* curves = m_ActiveStates[k]->GetCurves();
            if (curves != nullptr && curves[j] != nullptr)
                mask |= 1u << k;
        }
        m_BoundCurves[j].targetMask = mask;
    }
    return true;
}

// The fast path: the masks replace the per-state tests, and the weights are computed again only
// when the mask changes. It needs the masks from a RebuildBoundStateMask call that returned true.
void Animation::BlendOptimized()
{
    float weights[kMaxActiveStates];
    const int count = m_ActiveStateCount;
    uint32_t usedMask = 0;
    AnimationFieldAwakener awakener;
    for (size_t j = 0; j < m_BoundCurves.size(); ++j)
    {
        const BoundCurveDeprecated& bound = m_BoundCurves[j];
        const uint32_t mask = bound.targetMask;
        // Neighbouring curves often have the same drivers and then share their weights. The first
        // curve is forced through because usedMask holds no computed result yet.
        if (j == 0 || mask != usedMask)
        {
            CalculateWeights<true>(m_ActiveStates, count, (int)j, weights, mask);
            usedMask = mask;
        }
        // Nobody drives this property, so it keeps its present value instead of being set to zero.
        if (mask == 0)
            continue;
        const int kind = bound.GetKind();
        if (kind == BoundCurveDeprecated::kUnbound)
            continue;
        if (kind == BoundCurveDeprecated::kLocalPosition || kind == BoundCurveDeprecated::kLocalScale)
        {
            Vector3f value(0.0f, 0.0f, 0.0f);
            for (int k = 0; k < count; ++k)
                if ((mask & (1u << k)) != 0)
                    value = value + weights[k] * AnimationEvaluateVector3(m_ActiveStates[k]->GetCurves()[j],
                                                                 m_ActiveStates[k]->GetWrappedTime());
            AnimationWriteVector3(bound, value);
        }
        else if (kind == BoundCurveDeprecated::kLocalRotation)
        {
            Quaternionf sum(0.0f, 0.0f, 0.0f, 0.0f);
            for (int k = 0; k < count; ++k)
            {
                if ((mask & (1u << k)) == 0)
                    continue;
                Quaternionf sample =
                    AnimationEvaluateQuaternion(m_ActiveStates[k]->GetCurves()[j], m_ActiveStates[k]->GetWrappedTime());
                // A quaternion and its negative are the same rotation, but adding them cancels
                // out. Each sample is flipped to the side of the running sum; the first one meets
                // a zero sum and stays as it is.
                if (Dot(sum, sample) < 0.0f)
                    sample = sample * -1.0f;
                sum = sum + weights[k] * sample;
            }
            *static_cast<Quaternionf*>(bound.target) = AnimationNormalizeOrIdentity(sum);
        }
        else
        {
            float value = 0.0f;
            for (int k = 0; k < count; ++k)
                if ((mask & (1u << k)) != 0)
                    value += weights[k] *
                             AnimationEvaluateFloat(m_ActiveStates[k]->GetCurves()[j], m_ActiveStates[k]->GetWrappedTime());
            // Comes before the write, so that the previous object is woken with all its values set
            // and this one after its own.
            awakener.Wrote(bound);
            AnimationBinder::SetFloatValue(bound, value);
        }
    }
    awakener.Flush();
}

// Handles any number of states by testing each of them for each curve, at the cost of computing
// the weights anew per property. The blending rules are those of BlendOptimized.
void Animation::BlendGeneric()
{
    const int count = (int)m_AnimationStates.size();
    AnimationScratch<float> weights((size_t)count);
    AnimationState** states = m_AnimationStates.data();
    AnimationFieldAwakener awakener;
    for (size_t j = 0; j < m_BoundCurves.size(); ++j)
    {
        const BoundCurveDeprecated& bound = m_BoundCurves[j];
        const int kind = bound.GetKind();
        if (kind == BoundCurveDeprecated::kUnbound)
            continue;
        CalculateWeights<false>(states, count, (int)j, weights.Get(), 0);
        bool contributed = false;
        Vector3f vector(0.0f, 0.0f, 0.0f);
        Quaternionf rotation(0.0f, 0.0f, 0.0f, 0.0f);
        float value = 0.0f;
        for (int k = 0; k < count; ++k)
        {
            AnimationState& state = *states[k];
            if (state.GetCurves() == nullptr || state.GetCurves()[j] == nullptr || !(weights[(size_t)k] > kAnimationWeightEpsilon))
                continue;
            contributed = true;
            const float weight = weights[(size_t)k];
            void* curve = state.GetCurves()[j];
            if (kind == BoundCurveDeprecated::kLocalPosition || kind == BoundCurveDeprecated::kLocalScale)
                vector = vector + weight * AnimationEvaluateVector3(curve, state.GetWrappedTime());
            else if (kind == BoundCurveDeprecated::kLocalRotation)
            {
                Quaternionf sample = AnimationEvaluateQuaternion(curve, state.GetWrappedTime());
                if (Dot(rotation, sample) < 0.0f)
                    sample = sample * -1.0f;
                rotation = rotation + weight * sample;
            }
            else
                value += weight * AnimationEvaluateFloat(curve, state.GetWrappedTime());
        }
        // No state had a usable weight here, so the property is left alone rather than overwritten
        // with the zero start value.
        if (!contributed)
            continue;
        if (kind == BoundCurveDeprecated::kLocalPosition || kind == BoundCurveDeprecated::kLocalScale)
            AnimationWriteVector3(bound, vector);
        else if (kind == BoundCurveDeprecated::kLocalRotation)
            *static_cast<Quaternionf*>(bound.target) = AnimationNormalizeOrIdentity(rotation);
        else
        {
            awakener.Wrote(bound);
            AnimationBinder::SetFloatValue(bound, value);
        }
    }
    awakener.Flush();
}

// Adds each additive state's movement away from its first key to what the targets hold at this
// point, so it has to follow the base blend. Only position, rotation and scale take part; float
// and bool fields are untouched.
void Animation::BlendAdditive()
{
    std::vector<AnimationState*> additive;
    for (AnimationState* state : m_AnimationStates)
        if (state->GetBlendMode() == 1 && state->GetClip() != nullptr && state->IsEnabled() &&
            state->GetWeight() > kAnimationWeightEpsilon)
            additive.push_back(state);
    if (additive.empty())
        return;

    for (size_t j = 0; j < m_BoundCurves.size(); ++j)
    {
        const BoundCurveDeprecated& bound = m_BoundCurves[j];
        const int kind = bound.GetKind();
        if (kind < BoundCurveDeprecated::kLocalPosition || kind > BoundCurveDeprecated::kLocalScale)
            continue;
        bool contributed = false;
        if (kind == BoundCurveDeprecated::kLocalRotation)
        {
            Quaternionf q = *static_cast<Quaternionf*>(bound.target);
            for (AnimationState* state : additive)
            {
                if (state->GetCurves() == nullptr || state->GetCurves()[j] == nullptr)
                    continue;
                const AnimationCurveTpl<Quaternionf>& curve =
                    *static_cast<AnimationCurveTpl<Quaternionf>*>(state->GetCurves()[j]);
                const float w = std::clamp(state->GetWeight(), 0.0f, 1.0f);
                // The turn from the first key to the current pose. A clip that stays at its first
                // key gives the identity and changes nothing.
                Quaternionf delta = Conjugate(curve.GetKey(0).value) * curve.EvaluateClamp(state->GetWrappedTime());
                // Flipping to a non-negative w makes the partial turn below take the shorter way
                // round.
                if (delta.w < 0.0f)
                    delta = delta * -1.0f;
                // Blends from the identity towards delta by w and normalises afterwards. For a
                // quarter turn about z, delta is (0, 0, 0.707, 0.707); w = 0.5 gives (0, 0, 0.354,
                // 0.854), whose length is 0.924, and so (0, 0, 0.383, 0.924), an eighth of a turn.
                Quaternionf s(w * delta.x, w * delta.y, w * delta.z, w * (delta.w - 1.0f) + 1.0f);
                const float length = std::sqrt(Dot(s, s));
                // A zero delta gives nothing to turn by.
                if (!(length >= 0.00001f))
                    continue;
                s = s * (1.0f / length);
                q = q * s;
                contributed = true;
            }
            if (contributed)
                *static_cast<Quaternionf*>(bound.target) = AnimationNormalizeOrIdentity(q);
        }
        else
        {
            Vector3f value = *static_cast<Vector3f*>(bound.target);
            for (AnimationState* state : additive)
            {
                if (state->GetCurves() == nullptr || state->GetCurves()[j] == nullptr)
                    continue;
                const AnimationCurveTpl<Vector3f>& curve =
                    *static_cast<AnimationCurveTpl<Vector3f>*>(state->GetCurves()[j]);
                const float w = std::clamp(state->GetWeight(), 0.0f, 1.0f);
                // With a first key of 1, a current value of 3 and w = 0.5 this adds 1.
                value = value + w * (curve.EvaluateClamp(state->GetWrappedTime()) - curve.GetKey(0).value);
                contributed = true;
            }
            if (contributed)
                AnimationWriteVector3(bound, value);
        }
    }
}

// The blenders store values straight into transform memory, which tells nobody. The affected roots
// are notified once, after all writes are done.
void Animation::SendTransformChangedToCachedTransform()
{
    const int mask = m_TransformChangeMask | (m_AnimatePhysics ? 16 : 0);
    for (Transform* transform : m_AffectedRootTransforms)
        transform->SendTransformChanged(mask);
}

// The order matters: stale targets are dropped before anything uses them, curves are bound before
// masks are built from them, and states are sorted before their positions become mask bits.
void Animation::SampleInternal()
{
    ValidateBoundCurves();
    if ((m_DirtyMask & 1) != 0)
        RebuildStateForEverything();
    if ((m_DirtyMask & 2) != 0)
    {
        SortStates();
        // Sorting can move states, and with them the meaning of the mask bits, so the next step
        // must rebuild the masks.
        m_ActiveStateCount = 0;
        m_DirtyMask &= ~2u;
    }
    if (m_BoundCurves.empty())
        return;
    // With no active state the base blend is skipped, but additive states may still have something
    // to apply.
    if (!RebuildBoundStateMask())
        BlendGeneric();
    else if (m_ActiveStateCount != 0)
        BlendOptimized();
    BlendAdditive();
    SendTransformChangedToCachedTransform();
}

// Visibility

void AnimationVisibilityCallback(void* userData, void* sender, int event)
{
    Animation& animation = *static_cast<Animation*>(userData);
    switch (event)
    {
        case 0:
            animation.SetVisibleInternal(true);
            break;
        case 1:
            animation.CheckRendererVisibleState();
            break;
        case 2:
            // The sender arrives as an untyped Object pointer, so it is cast back to Object first;
            // going straight to Renderer could give a wrong address if the two types differ in
            // layout.
            animation.RemoveContainedRenderer(static_cast<Renderer*>(static_cast<Object*>(sender)));
            break;
        default:
            break;
    }
}

void Animation::ClearContainedRenderers()
{
    // Callback and user data must be the same pair that AnimationCollectRenderers registered.
    for (Renderer* renderer : m_ContainedRenderers)
        renderer->RemoveEvent(&AnimationVisibilityCallback, this);
    m_ContainedRenderers.clear();
}

void Animation::RemoveContainedRenderer(Renderer* renderer)
{
    for (size_t i = 0; i < m_ContainedRenderers.size(); ++i)
    {
        if (m_ContainedRenderers[i] == renderer)
        {
            // The last entry fills the gap, which changes the order. That is harmless, because the
            // list is only asked whether any renderer is visible.
            m_ContainedRenderers[i] = m_ContainedRenderers.back();
            m_ContainedRenderers.pop_back();
            return;
        }
    }
}

namespace
{
// Visits the transform and all its descendants, hooking the visibility callback to each renderer
// it lists. A listed renderer and its registered callback belong together: ClearContainedRenderers
// walks the list to unhook them.
void AnimationCollectRenderers(Transform& transform, std::vector<Renderer*>& renderers, Animation& animation)
{
    if (Korva::GameObject* gameObject = transform.GetGameObjectPtr())
    {
        if (Renderer* renderer =
                static_cast<Renderer*>(gameObject->QueryComponentImplementation(kAnimationRendererClassID)))
        {
            renderers.push_back(renderer);
            renderer->AddEvent(&AnimationVisibilityCallback, &animation);
        }
    }
    for (size_t i = 0; i < transform.GetChildrenCount(); ++i)
        if (Transform* child = transform.GetChildPtr(i))
            AnimationCollectRenderers(*child, renderers, animation);
}
}

void Animation::RecomputeContainedRenderers()
{
    ClearContainedRenderers();
    Transform* transform = GetGameObjectPtr() != nullptr ? GetGameObjectPtr()->QueryComponentTransform() : nullptr;
    if (transform != nullptr)
        AnimationCollectRenderers(*transform, m_ContainedRenderers, *this);
    CheckRendererVisibleState();
}

// One visible renderer is enough. An empty list counts as invisible, so renderer-based culling
// then keeps the component off the manager's lists while playing.
void Animation::CheckRendererVisibleState()
{
    bool visible = false;
    for (Renderer* renderer : m_ContainedRenderers)
        visible = visible || renderer->IsVisibleInScene();
    SetVisibleInternal(visible);
}

void Animation::SetVisibleInternal(bool visible)
{
    m_Visible = visible;
    if (!IsWorldPlaying())
        return;
    // Remembered before AddToManager, which unlinks and relinks the node, so that afterwards a
    // real change from unlinked to linked can be told apart from a mere refresh.
    const bool wasLinked = m_AnimationManagerNode.IsInList();
    AddToManager();
    // The pose is as old as the time spent culled, so it is brought up to the current time at once
    // instead of waiting for the manager's next update.
    if (!wasLinked && m_AnimationManagerNode.IsInList())
    {
        TimeManager* timeManager = GetTimeManagerPtr();
        UpdateAnimation(timeManager != nullptr ? timeManager->GetCurTime() : 0.0);
    }
}
