#pragma once

// The legacy animation component: one playback state per legacy clip of its list, played, cross-faded and queued,
// advanced by the animation manager and sampled into the targets below its own transform.
#include <cstdint>
#include <vector>

#include "Runtime/Animation/AnimationBinder.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Utilities/LinkedList.h"

class AnimationState;
class Renderer;
class Transform;

class Animation : public Behaviour
{
    REGISTER_DERIVED_CLASS(Animation, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::vector<AnimationState*> AnimationStates;
    typedef std::vector<PPtr<AnimationClip> > Animations;

    enum
    {
        // Play and cross-fade modes: 4 reaches the states of every layer, other values the played state's layer;
        // Play(state, 1) queues the state.
        kPlayQueued = 1,
        kPlayAllLayers = 4,
        kMaxActiveStates = 32
    };

    enum CullingType
    {
        kCullingAlwaysAnimate = 0,
        kCullingBasedOnRenderers = 1
    };

    struct QueuedAnimation
    {
        int mode;
        int queue;
        float fadeTime;
        AnimationState* state;
    };
    typedef std::vector<QueuedAnimation> QueuedAnimations;

    Animation(MemLabelId label, ObjectCreationMode mode);
    ~Animation() override;

    static void InitializeClass();
    static void CleanupClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(Korva::DeactivateOperation operation) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Plays the default clip; false without one or when it has no state.
    bool Play(int mode);
    void Play(AnimationState& state, int mode);
    void CrossFade(AnimationState& state, float fadeLength, int mode, bool clearQueued);
    // The clone that will play, or null when the state is not this component's.
    AnimationState* QueueCrossFade(AnimationState& state, float fadeLength, int queueMode, int mode);
    void Stop();
    AnimationState* GetState(AnimationClip* clip);
    AnimationState* CloneAnimation(AnimationState* state);
    void BuildAnimationStates();

    // The per-update step at the global time; the animation manager calls it.
    virtual void UpdateAnimation(double time);
    void SampleInternal();
    void SyncLayerTime(int layer);
    // The clip when it is legacy; a warning and null otherwise.
    AnimationClip* GetClipLegacyWarning(AnimationClip* clip);

    void RecomputeContainedRenderers();
    void CheckRendererVisibleState();
    void SetVisibleInternal(bool visible);
    void RemoveContainedRenderer(Renderer* renderer);
    void ClearContainedRenderers();

    // Stored fields.
    PPtr<AnimationClip> GetClip() const { return m_Animation; }
    void SetClip(PPtr<AnimationClip> clip) { m_Animation = clip; }
    const Animations& GetClips() const { return m_Animations; }
    void SetClips(const Animations& clips) { m_Animations = clips; }
    int GetWrapMode() const { return m_WrapMode; }
    void SetWrapMode(int mode) { m_WrapMode = mode; }
    bool GetPlayAutomatically() const { return m_PlayAutomatically; }
    void SetPlayAutomatically(bool play) { m_PlayAutomatically = play; }
    bool GetAnimatePhysics() const { return m_AnimatePhysics; }
    void SetAnimatePhysics(bool animatePhysics) { m_AnimatePhysics = animatePhysics; }
    int GetCullingType() const { return m_CullingType; }
    void SetCullingType(int type) { m_CullingType = type; }

    // Run-time state.
    const AnimationStates& GetStates() const { return m_AnimationStates; }
    const QueuedAnimations& GetQueue() const { return m_Queued; }
    const BoundCurveDeprecatedList& GetBoundCurves() const { return m_BoundCurves; }
    const std::vector<Transform*>& GetAffectedRootTransforms() const { return m_AffectedRootTransforms; }
    int GetTransformChangeMask() const { return m_TransformChangeMask; }
    const std::vector<Renderer*>& GetContainedRenderers() const { return m_ContainedRenderers; }
    bool IsVisible() const { return m_Visible; }
    int GetActiveStateCount() const { return m_ActiveStateCount; }
    uint32_t GetDirtyMask() const { return m_DirtyMask; }
    std::vector<int>& GetSyncLayers() { return m_SyncLayers; }
    ListNode<Animation>& GetAnimationManagerNode() { return m_AnimationManagerNode; }

private:
    void ReleaseAnimationStates();
    void ThreadedCleanup();
    void UpdateQueuedAnimations(bool& needsSample);
    void ValidateBoundCurves();
    void RebuildStateForEverything();
    bool RebuildBoundStateMask();
    void BlendOptimized();
    void BlendGeneric();
    void BlendAdditive();
    void SendTransformChangedToCachedTransform();
    void SortStates();
    void LogWrongState(const AnimationState& state);

    PPtr<AnimationClip> m_Animation;
    Animations m_Animations;
    int m_WrapMode;
    bool m_PlayAutomatically;
    bool m_AnimatePhysics;
    int m_CullingType;

    bool m_Visible;
    AnimationStates m_AnimationStates;
    QueuedAnimations m_Queued;
    BoundCurveDeprecatedList m_BoundCurves;
    AnimationState* m_ActiveStates[kMaxActiveStates];
    int m_ActiveStateCount;
    uint32_t m_DirtyMask;
    std::vector<Transform*> m_AffectedRootTransforms;
    int m_TransformChangeMask;
    std::vector<Renderer*> m_ContainedRenderers;
    std::vector<int> m_SyncLayers;
    ListNode<Animation> m_AnimationManagerNode;
};

template<class TransferFunction>
void Animation::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    transfer.Transfer(m_Animation, "m_Animation");
    transfer.Transfer(m_Animations, "m_Animations");
    transfer.Transfer(m_WrapMode, "m_WrapMode");
    transfer.Transfer(m_PlayAutomatically, "m_PlayAutomatically");
    transfer.Transfer(m_AnimatePhysics, "m_AnimatePhysics");
    transfer.Align();
    if (transfer.IsReading() && transfer.IsOldVersion(2))
    {
        bool onlyIfVisible = false;
        transfer.Transfer(onlyIfVisible, "m_AnimateOnlyIfVisible");
        m_CullingType = onlyIfVisible ? kCullingBasedOnRenderers : kCullingAlwaysAnimate;
    }
    else
        transfer.Transfer(m_CullingType, "m_CullingType");
    // Former per-bounds culling types read as culling by renderers.
    if (transfer.IsReading() && (m_CullingType == 2 || m_CullingType == 3))
        m_CullingType = kCullingBasedOnRenderers;
}

void RegisterClass_Animation();

// Event handler of the contained renderers: 0 became visible, 1 became invisible, 2 going away.
void AnimationVisibilityCallback(void* animation, void* renderer, int event);
