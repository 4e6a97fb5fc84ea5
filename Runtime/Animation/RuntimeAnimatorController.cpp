/*
 * Keeps a controller's two link lists: users that hear its messages, and clips whose own user
 * lists it joins. RegisterAnimationClips rebuilds the clip links from what the derived class
 * returns, and clean-up tears both down.
 */
#include "Runtime/Animation/RuntimeAnimatorController.h"

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(RuntimeAnimatorController)
IMPLEMENT_OBJECT_SERIALIZE(RuntimeAnimatorController)

RuntimeAnimatorController::RuntimeAnimatorController(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_ControllerUsers(this), m_ClipLinks(this)
{
}

RuntimeAnimatorController::~RuntimeAnimatorController()
{
}

void RuntimeAnimatorController::MainThreadCleanup()
{
    // Must come before the Clear calls, since the message travels through m_ControllerUsers and an
    // emptied list would reach nobody.
    NotifyObjectUsers(kDidModifyAnimatorController);
    m_ClipLinks.Clear();
    m_ControllerUsers.Clear();
    Super::MainThreadCleanup();
}

talvine::animation::ControllerConstant* RuntimeAnimatorController::BuildCustomController(
    const AnimationClip&, talvine::memory::Allocator&) const
{
    return nullptr;
}

void RuntimeAnimatorController::RegisterAnimationClips()
{
    const AnimationClipVector clips = GetAnimationClipsToRegister();
    // Dropping the old links first lets this run again after the clip set changes; references that
    // resolve to null are skipped below.
    m_ClipLinks.Clear();
    m_ClipLinks.Reserve(clips.size());
    for (const PPtr<AnimationClip>& reference : clips)
        if (AnimationClip* clip = reference)
            clip->GetUserList().AddUser(m_ClipLinks);
}

void RuntimeAnimatorController::NotifyObjectUsers(const MessageIdentifier& message)
{
    m_ControllerUsers.SendMessage(message);
}
