// Fuzz target: a stored animation clip (first byte: byte order) played on a legacy Animation over a root with a
// child and a grandchild. The clip is checked and woken, becomes the component's default clip, plays, and is
// sampled at steps across twice its range (its events fire as time passes them); one player frame runs with it
// live, then the component and the clip are destroyed. A clip that is not legacy is refused by the component with
// its warning.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "fuzz/PlayerFuzzSupport.h"
#include "fuzz/StoredObjectFuzzSupport.h"

namespace
{
Korva::GameObject* gRoot = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartQuietPlayer("animation_clip");
    gRoot = &CreateGameObject("Root", "Transform", nullptr);
    Transform* parent = gRoot->QueryComponentTransform();
    for (const char* name : { "Child", "Grandchild" })
    {
        Korva::GameObject& child = CreateGameObject(name, "Transform", nullptr);
        child.QueryComponentTransform()->SetParent(parent);
        parent = child.QueryComponentTransform();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AnimationClip* clip = fuzzsupport::ProduceStored<AnimationClip>(data, size);
    clip->CheckConsistency();
    clip->AwakeFromLoad(kDidLoadFromDisk);

    Animation* animation =
        static_cast<Animation*>(Object::Produce(ClassID(Animation), 0, kMemBaseObject, kCreateObjectDefault));
    animation->Reset();
    animation->SetClip(PPtr<AnimationClip>(clip));
    animation->SetClips(Animation::Animations(1, PPtr<AnimationClip>(clip)));
    animation->SetPlayAutomatically(false);
    gRoot->AddComponentInternal(animation);
    animation->Play(0);

    const std::pair<float, float> range = clip->GetRange();
    const double length = std::isfinite(range.second - range.first) && range.second > range.first
                              ? std::min(range.second - range.first, 1000.0f)
                              : 1.0;
    const double start = GetTimeManager().GetCurTime();
    for (int step = 0; step <= 8; ++step)
        animation->UpdateAnimation(start + length * step / 4.0);
    fuzzsupport::RunPlayerFrame();

    DestroyObjectHighLevel(animation);
    DestroyObjectHighLevel(clip);
    return 0;
}
