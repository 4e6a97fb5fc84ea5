/*
 * Gives components their behaviour toward the game object that owns them: name and messages are
 * passed on to it, and garbage collection marks it by instance ID. Without an owner, the name
 * falls back to the class name, while renaming and messages do nothing.
 */
#include <cstdio>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_FULL(Component, Korva::Component, ClassListIsAbstract(ClassID(Component)), nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Korva::Component)

namespace Korva
{
Component::~Component()
{
}

const char* Component::GetName() const
{
    if (m_GameObject != nullptr)
        return m_GameObject->GetName();
    return GetClassName();
}

void Component::SetName(const char* name)
{
    if (m_GameObject != nullptr)
        m_GameObject->SetName(name);
}

void Component::SendMessageAny(const MessageIdentifier& message, MessageData& data)
{
    if (m_GameObject != nullptr)
        m_GameObject->SendMessageAny(message, data);
}

void Component::MarkGameObjectAndComponentDependencies(GarbageCollectorThreadState& state) const
{
    MarkInstanceIDAsRoot(m_GameObject.GetInstanceID(), state);
}

void Component::CheckConsistency()
{
    Super::CheckConsistency();
    GameObject* owner = m_GameObject;
    // An index of -1 means the owner doesn't list this component although the component points to
    // it. The link is repaired from this side by adding the component to the owner's list.
    if (owner == nullptr || owner->GetComponentIndex(this) != -1)
        return;
    char text[512];
    std::snprintf(text, sizeof(text), "CheckConsistency: GameObject does not reference component %s. Fixing.",
                  GetClassName());
    DebugStringToFile(text, 0, __FILE__, __LINE__, kError, owner->GetInstanceID());
    owner->AddComponentInternal(this);
}
} // namespace Korva
