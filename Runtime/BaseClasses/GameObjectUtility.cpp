#include "Runtime/BaseClasses/GameObjectUtility.h"

#include <cstdio>

#include "Runtime/BaseClasses/GameObject.h"

Korva::Component* AddComponentUnchecked(Korva::GameObject& gameObject, int classID, ScriptingClass*, KorvaStr* error)
{
    Object* produced = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
    Korva::Component* component = ObjectCast<Korva::Component>(produced);
    if (component == nullptr)
    {
        if (produced != nullptr)
            DestroySingleObject(produced);
        if (error != nullptr)
        {
            char text[256];
            std::snprintf(text, sizeof(text), "Can't add component because the component '%s' can't be produced.",
                          Object::ClassIDToString(classID));
            *error += text;
        }
        return nullptr;
    }
    component->Reset();
    gameObject.AddComponentInternal(component);
    return component;
}
