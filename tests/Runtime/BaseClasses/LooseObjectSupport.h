#pragma once

// Game objects and components made in code the way loading makes them (produced, then reset), kept by instance ID
// so that a fixture can destroy what is left of them.
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"

namespace looseobjects
{
// A game object named `name` with a transform, under parent when there is one, active when asked; its ID goes on
// `made`.
inline Korva::GameObject& NewGameObject(const char* name, Korva::GameObject* parent, bool active,
                                        std::vector<int>& made)
{
    Korva::GameObject* gameObject = static_cast<Korva::GameObject*>(
        Object::Produce(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    gameObject->Reset();
    gameObject->SetName(name);
    Transform* transform =
        static_cast<Transform*>(Object::Produce(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
    transform->Reset();
    gameObject->AddComponentInternal(transform);
    if (parent != nullptr)
        transform->SetParent(parent->QueryComponentTransform(), Transform::kParentKeepLocalPose);
    if (active)
        gameObject->Activate();
    made.push_back(gameObject->GetInstanceID());
    return *gameObject;
}

// A component of the class added to the game object.
inline Korva::Component* NewComponent(Korva::GameObject& gameObject, int classID)
{
    Korva::Component* component =
        static_cast<Korva::Component*>(Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault));
    component->Reset();
    gameObject.AddComponentInternal(component);
    return component;
}

// Destroys what `made` names, the last made first, skipping what is gone already (children go with their parents).
inline void DestroyMade(std::vector<int>& made)
{
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (Object* object = Object::IDToPointer(*it))
            DestroyObjectHighLevel(object);
    made.clear();
}
}
