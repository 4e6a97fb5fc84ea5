/*
 * Broadcasts a message down the transform hierarchy when a canvas group is loaded, added, removed
 * or reparented, and multiplies the alphas of nested groups on request. The message carries no
 * values. Canvas renderers react to it by flagging their inherited alpha, and call
 * CalculateNestedAlpha later, when they synchronise.
 */
#include "Runtime/UI/CanvasGroup.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS_FULL(CanvasGroup, UI::CanvasGroup, false, &UI::CanvasGroup::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(UI::CanvasGroup)

namespace UI
{
namespace
{
// The receiver comes as an untyped Object pointer, so it is cast to Object before it is cast down
// to the group.
void CanvasGroupParentChanged(void* receiver, int, MessageData&)
{
    static_cast<CanvasGroup*>(static_cast<Object*>(receiver))->SendCanvasGroupChanged();
}
}

CanvasGroup::CanvasGroup(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Alpha(1.0f), m_Interactable(true), m_BlocksRaycasts(true), m_IgnoreParentGroups(false)
{
}

CanvasGroup::~CanvasGroup() {}

void CanvasGroup::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(CanvasGroup), kTransformParentChanged,
                                              &CanvasGroupParentChanged, 0);
}

void CanvasGroup::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    const int loadedAndInstantiated = kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad;
    // The broadcast is skipped only when the mode holds both flags; a mode with just one of them
    // still sends it.
    if ((mode & loadedAndInstantiated) != loadedAndInstantiated)
        SendCanvasGroupChanged();
}

void CanvasGroup::CheckConsistency()
{
    Super::CheckConsistency();
    // A stored value that is not a number counts as 0.
    if (!(m_Alpha >= 0.0f))
        m_Alpha = 0.0f;
    // NaN and negative values are already 0 here, so a plain comparison is enough: 1.5 becomes 1.
    if (m_Alpha > 1.0f)
        m_Alpha = 1.0f;
}

void CanvasGroup::AddToManager()
{
    SendCanvasGroupChanged();
}

void CanvasGroup::RemoveFromManager()
{
    SendCanvasGroupChanged();
}

void CanvasGroup::SendCanvasGroupChanged()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    MessageData data;
    // Without a transform there are no descendants to reach, so only the object's own components
    // are told.
    if (Transform* transform = gameObject->QueryComponentTransform())
        transform->BroadcastMessageAny(kCanvasGroupChanged, data);
    else
        gameObject->SendMessageAny(kCanvasGroupChanged, data);
}

float CalculateNestedAlpha(Transform* from, const Transform* stop, float factor)
{
    float product = 1.0f;
    for (Transform* t = from; t != nullptr && t != stop; t = t->GetParent())
    {
        Korva::GameObject* gameObject = t->GetGameObjectPtr();
        if (gameObject == nullptr)
            continue;
        CanvasGroup* group =
            static_cast<CanvasGroup*>(gameObject->QueryComponentExactTypeImplementation(ClassID(CanvasGroup)));
        // A disabled group counts as absent: its alpha is left out and its ignore flag does not
        // end the walk.
        if (group == nullptr || !group->GetEnabled())
            continue;
        // With alphas 0.5 and then 0.4 on the way up and a factor of 0.5, the result is 0.1. If
        // the second group ignores its parents, the result is 0.2.
        product *= group->GetAlpha();
        if (group->GetIgnoreParentGroups())
            return product;
    }
    return factor * product;
}
}
