#pragma once

// The base of every controller asset: the users that depend on it, the links to the clips it plays, and the
// queries an animator makes. The compiled controller asset (AnimatorController) and the override controller derive
// from it.
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class AnimationClip;
class DizeVevozidez;
class MessageIdentifier;
class StateMachineBehaviourVectorDescription;
namespace talvine
{
namespace animation
{
struct ControllerConstant;
}
namespace memory
{
class Allocator;
}
}
namespace KorvaEngine
{
namespace Animation
{
struct AnimationSetBindings;
}
}

class RuntimeAnimatorController : public NamedObject
{
    REGISTER_DERIVED_CLASS(RuntimeAnimatorController, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef dynamic_array<PPtr<AnimationClip> > AnimationClipVector;
    typedef std::vector<PPtr<DizeVevozidez> > BehaviourVector;

    RuntimeAnimatorController(MemLabelId label, ObjectCreationMode mode);
    ~RuntimeAnimatorController() override;

    static void CleanupClass() {}

    // Tells the users, then unlinks the clips and the users.
    void MainThreadCleanup() override;

    virtual talvine::animation::ControllerConstant* GetAsset() = 0;
    virtual KorvaEngine::Animation::AnimationSetBindings* GetAnimationSetBindings() = 0;
    virtual const AnimationClipVector& GetAnimationClips() const = 0;
    virtual KorvaStr StringFromID(uint32_t id) const = 0;
    virtual const BehaviourVector& GetBehaviours() const = 0;
    virtual const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const = 0;
    virtual bool HasMultiThreadedStateMachine() const = 0;
    virtual talvine::animation::ControllerConstant* BuildCustomController(const AnimationClip& clip,
                                                                          talvine::memory::Allocator& allocator) const;
    // Links the user list of every clip of GetAnimationClipsToRegister with this controller's clip links.
    virtual void RegisterAnimationClips();
    virtual AnimationClipVector GetAnimationClipsToRegister() const = 0;

    // Sends the message, without data, to every user.
    void NotifyObjectUsers(const MessageIdentifier& message);
    UserList& GetControllerUsers() { return m_ControllerUsers; }
    UserList& GetClipLinks() { return m_ClipLinks; }

private:
    UserList m_ControllerUsers;
    UserList m_ClipLinks;
};

template<class TransferFunction>
void RuntimeAnimatorController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void RegisterClass_RuntimeAnimatorController();
