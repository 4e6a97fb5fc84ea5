#pragma once

// One clip played by the legacy animation component: running and wrapped time, weight and fades, the wrap mode,
// the clip's events still to fire and the transforms the state may move.
#include <cstdint>
#include <map>
#include <utility>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Scripting/TrackedReference.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/LinkedList.h"

class AnimationClip;
class Transform;
namespace Korva
{
class Component;
}

class AnimationState : public TrackedReferenceBase
{
public:
    // One slot per bound curve of the component: the clip curve that animates it, or null.
    typedef void* Curve;
    typedef std::map<PPtr<Transform>, bool> MixingTransforms;
    typedef List<ListNode<AnimationState> > AnimationStateList;

    enum WrapMode
    {
        kDefaultWrap = 0,
        kClamp = 1,
        kRepeat = 2,
        kPingPong = 4,
        kClampForever = 8
    };

    // Where the next event lies.
    enum EventPosition
    {
        kEventIndexValid = 0,
        kSearchEventIndex = 1,
        kNoEventAhead = 2,
        kStoppedOnEvent = 3
    };

    AnimationState();
    ~AnimationState();

    static void InitializeClass();
    static void CleanupClass();

    void Init(const KorvaStr& name, AnimationClip* clip, double globalTime, int wrapMode, bool isClone);

    void SetTime(float time);
    void SetWrapMode(int mode);
    void SetEnabled(bool enable);
    void Stop();
    void SetWeightTarget(float target, float length, bool stopWhenFaded);
    void SetWeightTargetImmediate(float weight, bool stopWhenFaded);
    void SetupFadeout(float length) { m_FadeOutLength = length; }

    // Each returns true when the state stopped.
    bool UpdateBlendingWeight(float deltaTime, bool force);
    bool UpdateAnimationState(double globalTime, Korva::Component& owner);
    bool UpdateFading(float delta);
    // Fires the events up to endTime; false when an event callback moved the time.
    bool FireEvents(float endTime, bool forward, Korva::Component& owner, float clipOrigin, float timeOrigin,
                    bool negate);

    bool ShouldMixTransform(Transform& transform);
    void AddMixingTransform(Transform& transform, bool recursive);
    MixingTransforms& GetMixingTransforms() { return m_MixingTransforms; }

    void AllocateCurves(int count);
    void SetClonedCurves(AnimationState& other);
    void CleanupCurves();
    Curve* GetCurves() const { return m_Curves; }

    // Bracket one more sampling of a state that a fade-out stopped in this update.
    void SetupUnstoppedState();
    void CleanupUnstoppedState();

    // The clip's change notice: with a clip every listed state rereads its range and events; without, the states
    // let go of the clip and the list is emptied.
    static void DidModifyAnimationClip(AnimationClip* clip, AnimationStateList& states);

    // (start, end) in single precision; a range of length 0 or less never wraps.
    static float WrapTime(float t, const std::pair<float, float>& range, int mode);

    float GetWeight() const { return m_Weight; }
    void SetWeight(float weight) { m_Weight = weight; }
    float GetWrappedTime() const { return m_WrappedTime; }
    double GetTime() const { return m_Time; }
    double GetLastGlobalTime() const { return m_LastGlobalTime; }
    int GetLayer() const { return m_Layer; }
    void SetLayer(int layer) { m_Layer = layer; }
    float GetSpeed() const { return m_Speed; }
    // Sets the user speed and the speed the time advances by.
    void SetSpeed(float speed)
    {
        m_Speed = speed;
        m_SyncedSpeed = speed;
    }
    float GetSyncedSpeed() const { return m_SyncedSpeed; }
    void SetSyncedSpeed(float speed) { m_SyncedSpeed = speed; }
    float GetStopTime() const { return m_StopTime; }
    float GetFadeOutLength() const { return m_FadeOutLength; }
    float GetWeightTarget() const { return m_WeightTarget; }
    float GetWeightDelta() const { return m_WeightDelta; }
    float GetStopWrappedTime() const { return m_StopWrappedTime; }
    int GetEventIndex() const { return m_EventIndex; }
    int GetEventPosition() const { return m_EventPosition; }
    int GetDirtyMask() const { return m_DirtyMask; }
    void SetDirtyMask(int mask) { m_DirtyMask = mask; }
    int GetWrapMode() const { return m_WrapMode; }
    int GetBlendMode() const { return m_BlendMode; }
    void SetBlendMode(int mode) { m_BlendMode = mode; }
    const std::pair<float, float>& GetClipRange() const { return m_ClipRange; }
    AnimationClip* GetClip() const { return m_Clip; }
    const KorvaStr& GetName() const { return m_Name; }
    void SetName(const KorvaStr& name) { m_Name = name; }
    const KorvaStr& GetParentName() const { return m_ParentName; }
    void SetParentName(const KorvaStr& name) { m_ParentName = name; }

    bool IsFading() const { return m_IsFading; }
    bool IsEnabled() const { return m_Enabled; }
    bool GetStopWhenFadedOut() const { return m_StopWhenFadedOut; }
    bool GetAutoCleanup() const { return m_AutoCleanup; }
    void SetAutoCleanup(bool value) { m_AutoCleanup = value; }
    bool OwnsCurves() const { return m_OwnsCurves; }
    bool GetFadeOutStarted() const { return m_FadeOutStarted; }
    bool ShouldCleanup() const { return m_ShouldCleanup; }
    // For removal by the component at its next update.
    void MarkForCleanup() { m_ShouldCleanup = true; }
    bool HasEvents() const { return m_HasEvents; }
    bool IsClone() const { return m_IsClone; }

private:
    int EventCount() const;
    // The event index after a time change: the first event at or after the wrapped time going forward, the last
    // one at or before it going backward.
    void SearchEventIndex(bool forward);

    Curve* m_Curves;
    float m_Weight;
    float m_WrappedTime;
    double m_Time;
    double m_LastGlobalTime;
    int32_t m_Layer;
    float m_Speed;
    float m_SyncedSpeed;
    float m_StopTime;
    float m_FadeOutLength;
    float m_WeightTarget;
    bool m_IsFading : 1;
    bool m_Enabled : 1;
    bool m_StopWhenFadedOut : 1;
    bool m_AutoCleanup : 1;
    bool m_OwnsCurves : 1;
    bool m_FadeOutStarted : 1;
    bool m_ShouldCleanup : 1;
    bool m_HasEvents : 1;
    bool m_IsClone : 1;
    unsigned m_EventPosition : 2;
    int32_t m_EventIndex;
    int32_t m_DirtyMask;
    int32_t m_WrapMode;
    int32_t m_BlendMode;
    float m_WeightDelta;
    float m_StopWrappedTime;
    float m_UnstoppedWeight;
    std::pair<float, float> m_ClipRange;
    AnimationClip* m_Clip;
    ListNode<AnimationState> m_ClipStateNode;
    KorvaStr m_Name;
    KorvaStr m_ParentName;
    MixingTransforms m_MixingTransforms;
};

// The weight a stopped state is sampled with once more: the float of bits 0x38D1ECC8.
extern const float kAnimationStateUnstoppedWeight;
