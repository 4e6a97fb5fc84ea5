/*
 * Turns a touch into script messages. Update follows touch 0 from its beginning to its end and
 * keeps in m_Pressed whether it began inside the area, and a release that is also inside calls
 * Fire. Fire walks the method names in order, picks a target for each and sends the message.
 * RegisterTapButton exposes the class, its stored fields and the two engine callbacks.
 */
#include "Game/Menus/TapButton.h"

#include <cmath>

#include "Game/Play/MethodThunks.h"
#include "Game/Play/ScriptList.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/Input.h"
#include "KorvaEngine/Transform.h"

namespace Game
{
using namespace KorvaEngine;

BrannocClass* TapButton::s_Class = nullptr;

void TapButton::Update()
{
    if (Input::touchCount() == 0)
        return;
    const Touch touch = Input::GetTouch(0);
    switch (touch.phase())
    {
    case TouchPhase::Began:
        // Assigned rather than only set, so a touch that begins outside clears whatever an earlier
        // touch left behind.
        m_Pressed = Contains(touch.position());
        break;
    case TouchPhase::Ended:
    {
        const bool fire = m_Pressed && Contains(touch.position());
        // Cleared before Fire, because a receiver may disable or destroy this button and no member
        // should be written afterwards.
        m_Pressed = false;
        if (fire)
            Fire();
        break;
    }
    case TouchPhase::Canceled:
        m_Pressed = false;
        break;
    // Moves leave m_Pressed alone, so a finger may slide out of the area and back in and still
    // fire on release.
    default:
        break;
    }
}

void TapButton::OnDisable()
{
    // Without this, a press begun before disabling could fire on a release seen after the button
    // is enabled again.
    m_Pressed = false;
}

bool TapButton::Contains(const Vector2& point)
{
    Ref<Camera> camera = Camera::main();
    if (!camera)
        return false;
    // Edges count as inside: with a centre of (100, 200) and a half-size of (50, 20), the point
    // (150, 220) hits and (151, 220) misses. The depth in z is ignored.
    const Vector3 centre = camera->WorldToScreenPoint(transform()->position());
    return std::fabs(point.x - centre.x) <= halfSize.x && std::fabs(point.y - centre.y) <= halfSize.y;
}

namespace
{
BrannocString* StringAt(BrannocArray* array, int32_t index)
{
    // Lets the tag array be shorter than the methods; the missing entries read as null, meaning no
    // tag.
    return index < ArrayLength(array) ? static_cast<BrannocString*>(ArrayElement(array, index)) : nullptr;
}
}

void TapButton::Fire()
{
    // The arrays are taken before any message runs: a receiver may change or destroy this button.
    Ref<TapButton> self(this);
    BrannocArray* const pairTargets = targets;
    BrannocArray* const pairTags = targetTags;
    BrannocArray* const pairMethods = methods;
    const int32_t count = ArrayLength(pairMethods);
    for (int32_t i = 0; i < count; ++i)
    {
        BrannocString* method = StringAt(pairMethods, i);
        if (method == nullptr)
            continue;
        Ref<GameObject> target;
        if (i < ArrayLength(pairTargets))
            target = ArrayRef<GameObject>(pairTargets, i);
        BrannocString* tag = StringAt(pairTags, i);
        if (!target && tag != nullptr && brannoc_string_length(tag) > 0)
        {
            // No object carries the tag (yet): nothing receives this method.
            target = GameObject::FindGameObjectWithTag(brannoc::ToUTF8(tag).c_str());
            if (!target)
                continue;
        }
        if (!target)
        {
            // An earlier message may have destroyed the button. Only a pair that falls back on the
            // own object needs it alive, so the check sits here, and it ends the whole loop.
            if (!self)
                return;
            target = self->gameObject();
        }
        target->SendMessage(brannoc::ToUTF8(method).c_str());
    }
}

void RegisterTapButton(BrannocImage* image)
{
    // The base class must already be defined, as must GameObject and Vector2, whose classes give
    // the field types below.
    TapButton::s_Class = brannoc::DefineClass(
        image, {.name = "TapButton", .parent = DizeVevozidez::s_Class, .size = sizeof(TapButton)});
    BrannocType* strings = brannoc_class_get_type(brannoc_array_class_get(brannoc::Core().String, 1));
    brannoc::AddField(TapButton::s_Class,
                      {.name = "targets",
                       .type = brannoc_class_get_type(brannoc_array_class_get(GameObject::s_Class, 1)),
                       .offset = brannoc::FieldOffset(&TapButton::targets)});
    brannoc::AddField(TapButton::s_Class,
                      {.name = "targetTags", .type = strings, .offset = brannoc::FieldOffset(&TapButton::targetTags)});
    brannoc::AddField(TapButton::s_Class,
                      {.name = "methods", .type = strings, .offset = brannoc::FieldOffset(&TapButton::methods)});
    brannoc::AddField(TapButton::s_Class, {.name = "halfSize",
                                           .type = brannoc_class_get_type(Vector2::s_Class),
                                           .offset = brannoc::FieldOffset(&TapButton::halfSize)});
    brannoc::AddMethod(TapButton::s_Class, {.name = "Update", .thunk = &Thunk<&TapButton::Update>});
    brannoc::AddMethod(TapButton::s_Class, {.name = "OnDisable", .thunk = &Thunk<&TapButton::OnDisable>});
}
}
