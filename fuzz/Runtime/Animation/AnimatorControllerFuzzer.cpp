// Fuzz target: a stored animator controller evaluated by an Animator for a few player frames. The first byte is
// the byte order (bit 0) and the set-up: bit 1 gives the Animator the generic avatar of the root's skeleton, bit 2
// puts an override controller over the stored one (the second clip for the first). The rest is the controller's
// stored bytes; its clip references, which read as none outside a file, are the target's two clips in turn, so
// the stored constant's states and blend trees reach real clips. Bad constants must be refused with a logged
// error, never crash, hang or leak.
#include <cstdint>
#include <vector>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "tests/Runtime/Animation/AnimatorTestSupport.h"
#include "fuzz/PlayerFuzzSupport.h"
#include "fuzz/StoredObjectFuzzSupport.h"

namespace
{
Korva::GameObject* gRoot = nullptr;
std::vector<AnimationClip*> gClips;
Avatar* gAvatar = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartQuietPlayer("animator_controller");
    gRoot = &animatortest::MakeObject("Root", nullptr);
    animatortest::MakeObject("Child", &animatortest::TransformOf(*gRoot));
    gClips = { animatortest::MakeClip("Child", 1.0f), animatortest::MakeClip("Child", 2.0f) };
    gAvatar = animatortest::MakeAvatar(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    AnimatorController* controller = fuzzsupport::ProduceStored<AnimatorController>(data, size);
    RuntimeAnimatorController::AnimationClipVector& clips = controller->GetAnimationClipsArray();
    for (size_t i = 0; i < clips.size(); ++i)
        clips[i] = PPtr<AnimationClip>(gClips[i % gClips.size()]);
    controller->CheckConsistency();
    controller->AwakeFromLoad(kDidLoadFromDisk);

    AnimatorOverrideController* over = nullptr;
    if ((data[0] & 4) != 0)
    {
        over = CreateObjectFromCode<AnimatorOverrideController>();
        over->SetController(PPtr<RuntimeAnimatorController>(controller));
        AnimationClipOverride pair;
        pair.m_OriginalClip = PPtr<AnimationClip>(gClips[0]);
        pair.m_OverrideClip = PPtr<AnimationClip>(gClips[1]);
        over->GetClips().push_back(pair);
        over->AwakeFromLoad(kDefaultAwakeFromLoad);
    }

    Animator* animator =
        static_cast<Animator*>(Object::Produce(ClassID(Animator), 0, kMemBaseObject, kCreateObjectDefault));
    animator->Reset();
    animator->SetController(over != nullptr ? PPtr<RuntimeAnimatorController>(over)
                                            : PPtr<RuntimeAnimatorController>(controller));
    animator->SetAvatar(PPtr<Avatar>((data[0] & 2) != 0 ? gAvatar : nullptr));
    gRoot->AddComponentInternal(animator);
    for (int frame = 0; frame < 3; ++frame)
        fuzzsupport::RunPlayerFrame();

    DestroyObjectHighLevel(animator);
    if (over != nullptr)
        DestroyObjectHighLevel(over);
    DestroyObjectHighLevel(controller);
    return 0;
}
