#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

Korva::GameObject& BuildGameObject(BuiltFile& file, const char* name, Transform* parent, const Vector3f& position,
                                   const Vector3f& eulerAngles, const Vector3f& scale)
{
    Korva::GameObject& gameObject = *file.Produce<Korva::GameObject>();
    gameObject.SetName(name);
    Transform& transform = *file.Produce<Transform>();
    // The pose is set while the transform is detached, so no change message goes out.
    transform.SetLocalPosition(position);
    transform.SetLocalEulerAngles(eulerAngles);
    transform.SetLocalScale(scale);
    Korva::GameObject::AddComponentInternal(gameObject, transform);
    if (parent != nullptr)
        transform.SetParentInternal(parent);
    gameObject.Activate();
    return gameObject;
}
