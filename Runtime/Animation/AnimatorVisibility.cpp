// The Animator's watch over the renderers below it: one visibility flag kept from their events, and a catch-up
// evaluation when a culled Animator comes into view.
#include "Runtime/Animation/Animator.h"

#include "Runtime/BaseClasses/EventManager.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/talvine/animation/avatarconstant.h"

// Rebuilds the renderer list and its event registrations. On an inactive GameObject it changes
// nothing: the old list and the old flag stay.
void Animator::InitializeVisibilityCulling()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    // Has to precede the new walk, or a renderer found again would be listed and registered twice.
    ClearContainedRenderers();
    if (m_CullingMode == kCullingAlwaysAnimate)
    {
        m_Visible = true;
        return;
    }
    if (Transform* own = gameObject->QueryComponentTransform())
        RecomputeContainedRenderersRecurse(*own);
    // With renderers the flag waits for their events.
    if (m_ContainedRenderers.empty())
        m_Visible = false;
}

// Walks the whole subtree depth first, inactive objects and those under other Animators included.
// Each list entry goes with one registration, which ClearContainedRenderers relies on.
void Animator::RecomputeContainedRenderersRecurse(Transform& transform)
{
    if (Korva::GameObject* gameObject = transform.GetGameObjectPtr())
    {
        if (Renderer* renderer = static_cast<Renderer*>(gameObject->QueryComponentImplementation(ClassID(Renderer))))
        {
            m_ContainedRenderers.push_back(renderer);
            renderer->AddEvent(&Animator::AnimatorVisibilityCallback, this);
        }
    }
    for (size_t i = 0; i < transform.GetChildrenCount(); ++i)
        if (Transform* child = transform.GetChildPtr(i))
            RecomputeContainedRenderersRecurse(*child);
}

// The callback and user data must match those given to AddEvent for the registration to be found.
void Animator::ClearContainedRenderers()
{
    for (Renderer* renderer : m_ContainedRenderers)
        renderer->RemoveEvent(&Animator::AnimatorVisibilityCallback, this);
    m_ContainedRenderers.clear();
}

void Animator::AnimatorVisibilityCallback(void* userData, void* sender, int event)
{
    Animator& animator = *static_cast<Animator*>(userData);
    switch (event)
    {
        case EventManager::kRendererBecameVisible:
            // One renderer in view is enough, so the others are not asked.
            animator.SetVisibleRenderers(true);
            break;
        case EventManager::kRendererBecameInvisible:
            // The others may still be in view, so the flag drops only when none of them is.
            animator.SetVisibleRenderers(animator.IsAnyRendererVisible());
            break;
        case EventManager::kDidDestroyObject:
        {
            Renderer* renderer = static_cast<Renderer*>(static_cast<Object*>(sender));
            dynamic_array<Renderer*>& renderers = animator.m_ContainedRenderers;
            for (size_t i = 0; i < renderers.size(); ++i)
            {
                if (renderers[i] == renderer)
                {
                    // The last entry fills the gap, so order is lost: removing A from A, B, C
                    // leaves C, B.
                    renderers[i] = renderers.back();
                    renderers.resize_uninitialized(renderers.size() - 1);
                    break;
                }
            }
            // Asked after the removal, so the dying renderer is not queried.
            animator.SetVisibleRenderers(animator.IsAnyRendererVisible());
            break;
        }
        default:
            break;
    }
}

bool Animator::IsAnyRendererVisible() const
{
    for (Renderer* renderer : m_ContainedRenderers)
        if (renderer->IsVisibleInScene())
            return true;
    return false;
}

void Animator::SetVisibleRenderers(bool visible)
{
    // Only the change from false to true goes on to the catch-up; repeated events just store the
    // flag. It is stored before UpdateAvatars runs because the write half skips Animators that are
    // not visible.
    const bool becameVisible = visible && !m_Visible;
    m_Visible = visible;
    if (!becameVisible || !IsWorldPlaying())
        return;
    // Catch up at once so that the first frame in view shows a current pose.
    TimeManager* timeManager = GetTimeManagerPtr();
    const float deltaTime = timeManager != nullptr ? timeManager->GetDeltaTime() : 0.0f;
    if (deltaTime == 0.0f)
        return;
    if (m_UpdateListIndex == -1 && m_FixedUpdateListIndex == -1)
        return;
    if (!Prepare())
        return;
    talvine::animation::AvatarMemory& memory = *m_EvaluationData.m_AvatarMemory;
    // Must be read before the next line overwrites m_FirstEval. A completely culled Animator
    // missed its forward kinematics and needs them now; in other modes they ran while out of view,
    // so only the write half is due unless nothing was evaluated yet.
    const bool doFKMove = m_CullingMode == kCullingCullCompletely ? true : memory.m_FirstEval;
    memory.m_FirstEval = true;
    memory.m_SkeletonPoseOutputReady = false;
    Animator* self = this;
    UpdateAvatars(&self, 1, deltaTime, doFKMove, true, 0.0f);
}
