#pragma once

// One piece of recorded animation: keyframed curves per animated property (played by the legacy Animation
// component) and the compiled muscle clip blob (played by the Animator), with the bindings naming what each blob
// curve animates, the animation events, sample rate, wrap mode and local bounds.
#include <cstdint>
#include <utility>
#include <vector>

#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Animation/Motion.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/talvine/memory.h"

class AnimationState;
class BrannocScript;
class CompressedAnimationCurve;
struct AnimatorStateInfo;
struct AnimatorClipInfo;
namespace Korva
{
class Component;
}
namespace talvine
{
namespace animation
{
struct ClipMuscleConstant;
}
}

// The references of a clip's blob curves: the objects that object-reference curves switch between (a curve value is
// an index into pptrCurveMapping).
struct AnimationClipBindingConstant
{
    dynamic_array<KorvaEngine::Animation::GenericBinding> genericBindings;
    dynamic_array<PPtr<Object> > pptrCurveMapping;

    static const char* GetTypeString() { return "AnimationClipBindingConstant"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(genericBindings, "genericBindings");
        transfer.Transfer(pptrCurveMapping, "pptrCurveMapping");
    }
};

class AnimationClip : public Motion
{
    REGISTER_DERIVED_CLASS(AnimationClip, Motion)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef List<ListNode<AnimationState> > AnimationStateList;
    typedef void DidModifyClipCallback(AnimationClip* clip, AnimationStateList& states);

    // One transform's rotation over time; the path is relative to the animated root ("" for the root).
    struct QuaternionCurve
    {
        AnimationCurveTpl<Quaternionf> curve;
        KorvaStr path;
        // The legacy binder's identity hash of this curve; 0 until computed (not stored).
        uint32_t hash = 0;

        static const char* GetTypeString() { return "QuaternionCurve"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(curve, "curve");
            transfer.Transfer(path, "path");
        }
    };

    struct Vector3Curve
    {
        AnimationCurveTpl<Vector3f> curve;
        KorvaStr path;
        uint32_t hash = 0;

        static const char* GetTypeString() { return "Vector3Curve"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(curve, "curve");
            transfer.Transfer(path, "path");
        }
    };

    struct FloatCurve
    {
        AnimationCurveTpl<float> curve;
        KorvaStr attribute;
        KorvaStr path;
        int classID = 0;
        PPtr<BrannocScript> script;
        uint32_t hash = 0;

        static const char* GetTypeString() { return "FloatCurve"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(curve, "curve");
            transfer.Transfer(attribute, "attribute");
            transfer.Transfer(path, "path");
            transfer.Transfer(classID, "classID");
            transfer.Transfer(script, "script");
        }
    };

    struct PPtrKeyframe
    {
        float time = 0.0f;
        PPtr<Object> value;

        static const char* GetTypeString() { return "PPtrKeyframe"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(time, "time");
            transfer.Transfer(value, "value");
        }
    };

    struct PPtrCurve
    {
        std::vector<PPtrKeyframe> curve;
        KorvaStr attribute;
        KorvaStr path;
        int classID = 0;
        PPtr<BrannocScript> script;

        static const char* GetTypeString() { return "PPtrCurve"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(curve, "curve");
            transfer.Transfer(attribute, "attribute");
            transfer.Transfer(path, "path");
            transfer.Transfer(classID, "classID");
            transfer.Transfer(script, "script");
        }
    };

    typedef std::vector<QuaternionCurve> QuaternionCurves;
    typedef std::vector<Vector3Curve> Vector3Curves;
    typedef std::vector<FloatCurve> FloatCurves;
    typedef std::vector<PPtrCurve> PPtrCurves;
    typedef std::vector<AnimationEvent> Events;

    AnimationClip(MemLabelId label, ObjectCreationMode mode);
    ~AnimationClip() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override {}
    void SetName(const char* name) override;

    float GetAverageDuration() override;
    float GetAverageAngularSpeed() override;
    Vector3f GetAverageSpeed() override;
    float GetApparentSpeed() override;
    bool IsLooping() override;
    bool IsHumanMotion() override;
    bool IsLegacy() override { return m_Legacy; }
    virtual std::vector<PPtr<AnimationClip> > GetAnimationClips();

    // The muscle clip, or null when there is none or its stored size is 0.
    talvine::animation::ClipMuscleConstant* GetRuntimeAsset();
    // (start, stop) over the curves and events; (0, 1) for a clip without either.
    std::pair<float, float> GetRange();

    bool HasAnimationEvents() const { return !m_Events.empty(); }
    // Fires the events between the previous and the current clip time on the component's scripts.
    void FireAnimationEvents(float previousTime, float currentTime, Korva::Component& source,
                             AnimatorStateInfo* stateInfo, AnimatorClipInfo* clipInfo, bool includeStartTime,
                             bool backwards);

    void CompressCurves(std::vector<CompressedAnimationCurve>& out);
    void DecompressCurves(const std::vector<CompressedAnimationCurve>& in);

    // Process-wide: the legacy animation states learn of loads and clean-ups of their clips through it.
    static void SetDidModifyClipCallback(DidModifyClipCallback* callback);

    float GetSampleRate() const { return m_SampleRate; }
    void SetSampleRate(float rate) { m_SampleRate = rate; }
    int GetWrapMode() const { return m_WrapMode; }
    void SetWrapMode(int mode) { m_WrapMode = mode; }
    bool GetCompressed() const { return m_Compressed; }
    void SetCompressed(bool compressed) { m_Compressed = compressed; }
    bool GetUseHighQualityCurve() const { return m_UseHighQualityCurve; }
    void SetUseHighQualityCurve(bool value) { m_UseHighQualityCurve = value; }
    void SetLegacy(bool legacy) { m_Legacy = legacy; }
    const AABB& GetBounds() const { return m_Bounds; }
    void SetBounds(const AABB& bounds) { m_Bounds = bounds; }

    QuaternionCurves& GetRotationCurves() { return m_RotationCurves; }
    Vector3Curves& GetPositionCurves() { return m_PositionCurves; }
    Vector3Curves& GetScaleCurves() { return m_ScaleCurves; }
    FloatCurves& GetFloatCurves() { return m_FloatCurves; }
    PPtrCurves& GetPPtrCurves() { return m_PPtrCurves; }
    Events& GetEvents() { return m_Events; }
    AnimationStateList& GetAnimationStateList() { return m_AnimationStateList; }
    AnimationClipBindingConstant& GetBindingConstant() { return m_ClipBindingConstant; }
    talvine::memory::ChainedAllocator& GetBlobAllocator() { return m_ClipAllocator; }
    uint32_t GetMuscleClipSize() const { return m_MuscleClipSize; }
    // Hands the clip a blob that lives in its own allocator, with its byte size.
    void SetMuscleClip(talvine::animation::ClipMuscleConstant* clip, uint32_t size)
    {
        m_MuscleClip = clip;
        m_MuscleClipSize = size;
    }

private:
    template<class TransferFunction>
    void TransferRotationCurves(TransferFunction& transfer);
    template<class TransferFunction>
    void TransferMuscleClip(TransferFunction& transfer);
    void ConvertOldRootCurveNames();
    void AppendBindingsFromValueArray();
    void ReleaseMuscleClip();

    talvine::memory::ChainedAllocator m_ClipAllocator;
    AnimationStateList m_AnimationStateList;
    float m_SampleRate;
    bool m_Compressed;
    bool m_UseHighQualityCurve;
    int m_WrapMode;
    QuaternionCurves m_RotationCurves;
    Vector3Curves m_PositionCurves;
    Vector3Curves m_ScaleCurves;
    FloatCurves m_FloatCurves;
    PPtrCurves m_PPtrCurves;
    Events m_Events;
    bool m_Legacy;
    talvine::animation::ClipMuscleConstant* m_MuscleClip;
    uint32_t m_MuscleClipSize;
    AnimationClipBindingConstant m_ClipBindingConstant;
    std::pair<float, float> m_CachedRange;
    AABB m_Bounds;
};

void RegisterClass_AnimationClip();
