/*
 * Covers a clip's life cycle, its queries, curve compression and the upgrades for older data. The
 * keyframed curves and the muscle clip blob answer different questions: GetRange and IsHumanMotion
 * look at the curves, while speed, duration and looping go through GetRuntimeAsset and come out as
 * zero or false without a usable blob. After a load, AwakeFromLoad notifies the clip's users,
 * drops the cached range and runs the process-wide callback with the list of animation states.
 * MainThreadCleanup uses the same callback with a null clip.
 */
#include "Runtime/Animation/AnimationClip.h"

#include <cmath>
#include <limits>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Graphics/Mesh/CompressedMesh.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/generic/stringtable.h"
#include "Runtime/Animation/AnimationClipTransfer.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(AnimationClip, &AnimationClip::InitializeClass, nullptr, &AnimationClip::CleanupClass)

namespace
{
// Null until SetDidModifyClipCallback runs; both places that call it check for that.
AnimationClip::DidModifyClipCallback* gDidModifyClipCallback = nullptr;

// Inverted on purpose: the first finite range replaces both ends, and widening by another empty
// range changes nothing. In m_CachedRange the same value means not computed yet.
const std::pair<float, float> kAnimationClipEmptyRange(std::numeric_limits<float>::infinity(),
                                                       -std::numeric_limits<float>::infinity());

void AnimationClipWidenRange(std::pair<float, float>& range, const std::pair<float, float>& keys)
{
    if (keys.first < range.first)
        range.first = keys.first;
    if (keys.second > range.second)
        range.second = keys.second;
}
}

AnimationClip::AnimationClip(MemLabelId label, ObjectCreationMode mode)
    : Motion(label, mode), m_ClipAllocator(4096), m_SampleRate(60.0f), m_Compressed(false),
      m_UseHighQualityCurve(true), m_WrapMode(0), m_Legacy(false), m_MuscleClip(nullptr), m_MuscleClipSize(0),
      m_CachedRange(kAnimationClipEmptyRange), m_Bounds(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f))
{
}

AnimationClip::~AnimationClip()
{
    ReleaseMuscleClip();
}

// The blob lives in m_ClipAllocator, so the pointer and size must be dropped whenever the
// allocator is reset; otherwise GetRuntimeAsset would hand out released memory.
void AnimationClip::ReleaseMuscleClip()
{
    m_MuscleClip = nullptr;
    m_MuscleClipSize = 0;
    m_ClipAllocator.Reset();
}

void AnimationClip::InitializeClass()
{
    // Lets data stored under the first field name be read into the second.
    RegisterAllowNameConversion("AnimationClip", "m_UseCompression", "m_Compressed");
    RegisterAllowNameConversion("AnimationClip", "m_MuscleClipInfo", "m_AnimationClipSettings");
    // Reading old clips asks IsHumanMotion before any animator has set the muscle names up.
    talvine::animation::InitializeMuscleClipTables();
}

void AnimationClip::SetDidModifyClipCallback(DidModifyClipCallback* callback)
{
    gDidModifyClipCallback = callback;
}

void AnimationClip::SetName(const char* name)
{
    // Compared before the base class stores the new name, as the old one is gone afterwards. A
    // null name compares as the empty string, and setting the same name notifies nobody.
    const bool changed = std::strcmp(GetName(), name != nullptr ? name : "") != 0;
    Super::SetName(name);
    if (changed)
        NotifyObjectUsers(kDidModifyMotion);
}

void AnimationClip::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    NotifyObjectUsers(kDidModifyMotion);
    // Cleared before the callback, so a state that asks for the range there gets one computed from
    // the loaded curves.
    m_CachedRange = kAnimationClipEmptyRange;
    if (gDidModifyClipCallback != nullptr)
        gDidModifyClipCallback(this, m_AnimationStateList);
}

void AnimationClip::MainThreadCleanup()
{
    // A null clip tells the states that theirs is going away. The callback needs the list, so it
    // must run before the list is cleared.
    if (gDidModifyClipCallback != nullptr)
        gDidModifyClipCallback(nullptr, m_AnimationStateList);
    m_AnimationStateList.clear();
    NotifyObjectUsers(kDidModifyMotion);
    Super::MainThreadCleanup();
}

talvine::animation::ClipMuscleConstant* AnimationClip::GetRuntimeAsset()
{
    if (m_MuscleClip == nullptr || m_MuscleClipSize == 0)
        return nullptr;
    return m_MuscleClip;
}

float AnimationClip::GetAverageDuration()
{
    const talvine::animation::ClipMuscleConstant* clip = GetRuntimeAsset();
    return clip != nullptr ? clip->m_StopTime - clip->m_StartTime : 0.0f;
}

float AnimationClip::GetAverageAngularSpeed()
{
    const talvine::animation::ClipMuscleConstant* clip = GetRuntimeAsset();
    return clip != nullptr ? clip->m_AverageAngularSpeed : 0.0f;
}

Vector3f AnimationClip::GetAverageSpeed()
{
    const talvine::animation::ClipMuscleConstant* clip = GetRuntimeAsset();
    if (clip == nullptr)
        return Vector3f(0.0f, 0.0f, 0.0f);
    return Vector3f(clip->m_AverageSpeed.x, clip->m_AverageSpeed.y, clip->m_AverageSpeed.z);
}

// Scales the length of the average velocity by 1 + (angular speed / 2) squared. A velocity of (3,
// 0, 4) with an angular speed of 2 gives 5 * (1 + 1) = 10; without turning it is the plain length.
float AnimationClip::GetApparentSpeed()
{
    const Vector3f speed = GetAverageSpeed();
    const float length = std::sqrt(speed.x * speed.x + speed.y * speed.y + speed.z * speed.z);
    const double turn = (double)GetAverageAngularSpeed() * 0.5;
    return (float)(length * (1.0 + turn * turn));
}

bool AnimationClip::IsLooping()
{
    const talvine::animation::ClipMuscleConstant* clip = GetRuntimeAsset();
    return clip != nullptr && clip->m_LoopTime;
}

// One class 95 curve whose attribute hashes to a muscle index above kRootQDoF + 3 is enough.
// Curves at or below that index do not make the clip human.
bool AnimationClip::IsHumanMotion()
{
    for (const FloatCurve& curve : m_FloatCurves)
    {
        if (curve.classID != 95)
            continue;
        const uint32_t id = talvine::crc32::calculate(curve.attribute.c_str());
        if (talvine::animation::FindMuscleIndex(id) > talvine::animation::kRootQDoF + 3)
            return true;
    }
    return false;
}

std::vector<PPtr<AnimationClip> > AnimationClip::GetAnimationClips()
{
    std::vector<PPtr<AnimationClip> > clips(1);
    clips[0].SetInstanceID(GetInstanceID());
    return clips;
}

std::pair<float, float> AnimationClip::GetRange()
{
    // The result stays cached until AwakeFromLoad clears it; changing curves through the accessors
    // does not.
    if (!(m_CachedRange.first == kAnimationClipEmptyRange.first &&
          m_CachedRange.second == kAnimationClipEmptyRange.second))
        return m_CachedRange;
    std::pair<float, float> range = kAnimationClipEmptyRange;
    for (const QuaternionCurve& curve : m_RotationCurves)
        AnimationClipWidenRange(range, curve.curve.GetRange());
    for (const Vector3Curve& curve : m_PositionCurves)
        AnimationClipWidenRange(range, curve.curve.GetRange());
    for (const Vector3Curve& curve : m_ScaleCurves)
        AnimationClipWidenRange(range, curve.curve.GetRange());
    for (const FloatCurve& curve : m_FloatCurves)
        AnimationClipWidenRange(range, curve.curve.GetRange());
    // The last object reference is held for one more sample: at 60 samples per second a final key
    // at 1.0 ends the curve at about 1.017. Only the first and last keys are read, so keys must be
    // in time order, as must the events below.
    for (const PPtrCurve& curve : m_PPtrCurves)
        if (!curve.curve.empty())
            AnimationClipWidenRange(range, std::make_pair(curve.curve.front().time,
                                                          curve.curve.back().time + 1.0f / m_SampleRate));
    if (!m_Events.empty())
        AnimationClipWidenRange(range, std::make_pair(m_Events.front().time, m_Events.back().time));
    // Nothing widened the range, so (0, 1) stands in. This also keeps the empty marker out of the
    // cache.
    if (range.first == kAnimationClipEmptyRange.first && range.second == kAnimationClipEmptyRange.second)
        range = std::make_pair(0.0f, 1.0f);
    m_CachedRange = range;
    return range;
}

void AnimationClip::CompressCurves(std::vector<CompressedAnimationCurve>& out)
{
    out.resize(m_RotationCurves.size());
    bool warned = false;
    for (size_t i = 0; i < m_RotationCurves.size(); ++i)
    {
        const AnimationCurveTpl<Quaternionf>& curve = m_RotationCurves[i].curve;
        // Only a curve's first key is tested, with a small tolerance around zero. The warning
        // appears once per call however many curves are affected, and those curves are still
        // compressed.
        if (!warned && curve.GetKeyCount() > 0 && curve.GetKey(0).time < -0.00001f)
        {
            warned = true;
            KorvaStr message = Format("Animation Clip %s contains negative time keys. This may cause your animation "
                                      "to look wrong, as negative time keys are not supported in compressed "
                                      "animation clips!",
                                      GetName());
            DebugStringToFile(message.c_str(), 0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
        }
        out[i].CompressQuatCurve(m_RotationCurves[i]);
    }
}

void AnimationClip::DecompressCurves(const std::vector<CompressedAnimationCurve>& in)
{
    // Resizing keeps elements already present; the rotation curve transfer empties the list first,
    // so each curve is decompressed into a fresh element.
    m_RotationCurves.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        in[i].DecompressQuatCurve(m_RotationCurves[i]);
}

void AnimationClip::ConvertOldRootCurveNames()
{
    static const char* const kOld[7] = {"MotionT.x", "MotionT.y", "MotionT.z", "MotionQ.x",
                                        "MotionQ.y", "MotionQ.z", "MotionQ.w"};
    static const char* const kNew[7] = {"RootT.x", "RootT.y", "RootT.z", "RootQ.x", "RootQ.y", "RootQ.z", "RootQ.w"};
    for (FloatCurve& curve : m_FloatCurves)
    {
        if (curve.classID != 95)
            continue;
        for (int i = 0; i < 7; ++i)
            if (curve.attribute == kOld[i])
            {
                curve.attribute = kNew[i];
                break;
            }
    }
}

// Rebuilds bindings from the blob's value array, in array order. A position or scale takes three
// consecutive values and a rotation four, but each yields one binding. For a position, a rotation
// and one float, m_Count is 8 and bindings are made at indices 0, 3 and 7.
void AnimationClip::AppendBindingsFromValueArray()
{
    // Uses the pointer directly, not GetRuntimeAsset, so a blob with a stored size of 0 still
    // yields its bindings.
    const talvine::animation::ClipMuscleConstant* muscle = m_MuscleClip;
    if (muscle == nullptr || muscle->m_Clip.IsNull())
        return;
    const talvine::animation::Clip& clip = *muscle->m_Clip.Get();
    if (clip.m_Binding.IsNull())
        return;
    const talvine::ValueArrayConstant& values = *clip.m_Binding.Get();
    if (values.m_ValueArray.IsNull())
        return;
    const uint32_t positionKey = talvine::CRCKey(talvine::ePositionX);
    const uint32_t rotationKey = talvine::CRCKey(talvine::eQuaternionX);
    const uint32_t scaleKey = talvine::CRCKey(talvine::eScaleX);
    uint32_t i = 0;
    while (i < values.m_Count)
    {
        const talvine::ValueConstant& value = values.m_ValueArray.Get()[i];
        KorvaEngine::Animation::GenericBinding binding;
        if (value.m_TypeID == positionKey || value.m_TypeID == rotationKey || value.m_TypeID == scaleKey)
        {
            binding.path = value.m_ID;
            binding.classID = 4;
            binding.attribute = value.m_TypeID == positionKey ? 1 : value.m_TypeID == rotationKey ? 2 : 3;
            // Steps over the remaining components, which must not become bindings of their own.
            i += binding.attribute == 2 ? 4 : 3;
        }
        else
        {
            // For other values the ID names the attribute, not a path.
            binding.attribute = value.m_ID;
            binding.classID = 95;
            i += 1;
        }
        m_ClipBindingConstant.genericBindings.push_back(binding);
    }
}

IMPLEMENT_OBJECT_SERIALIZE(AnimationClip)
