#pragma once

// KorvaEngine.EventSystems.RaycastResult: one hit of a raycaster, a value of seven fields.
#include <cstdint>

#include "KorvaEngine/GameObject.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct BaseRaycaster;

struct RaycastResult
{
    GameObject* m_GameObject;
    BaseRaycaster* module;
    float distance;
    float index;
    int32_t depth;
    int32_t sortingLayer;
    int32_t sortingOrder;

    static BrannocClass* s_Class;

    Ref<GameObject> gameObject() const { return Ref<GameObject>(m_GameObject); }
    void set_gameObject(GameObject* value) { m_GameObject = value; }
    // Both the module and the game object exist.
    bool isValid() const;
    // Everything but the sorting layer and order back to none or zero.
    void Clear();
    BrannocString* ToString() const;
};
}
}
