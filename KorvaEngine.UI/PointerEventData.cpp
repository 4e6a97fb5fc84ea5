/*
 * Holds the state of a single pointer, prints it as text and exposes it to the script runtime. New
 * allocates through s_Class and then calls Construct, which the script constructor also reaches
 * through its thunk. The press target changes through set_pointerPress, which keeps the previous
 * target in lastPress. The two camera getters find their camera through the raycaster stored in a
 * raycast result. RegisterPointerEventData reads s_Class and the two enum classes, so those must
 * be set before it runs.
 */
#include "KorvaEngine.UI/PointerEventData.h"

#include <string>

#include "KorvaEngine.UI/BaseRaycaster.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* PointerEventData::s_Class = nullptr;
BrannocClass* PointerEventData::s_InputButtonClass = nullptr;
BrannocClass* PointerEventData::s_FramePressStateClass = nullptr;

PointerEventData* PointerEventData::New(EventSystem* eventSystem)
{
    PointerEventData* data = brannoc::New<PointerEventData>(s_Class);
    data->Construct(eventSystem);
    return data;
}

// Shared by New and the script constructor. pointerId starts at -1 and GetPointerData replaces it
// right after New returns. The object references, the two raycasts and the world vectors are not
// assigned here, so they keep what the allocation gave them.
void PointerEventData::Construct(EventSystem* eventSystem)
{
    m_EventSystem = eventSystem;
    eligibleForClick = false;
    pointerId = -1;
    position = Vector2(0.0f, 0.0f);
    delta = Vector2(0.0f, 0.0f);
    pressPosition = Vector2(0.0f, 0.0f);
    clickTime = 0.0f;
    clickCount = 0;
    scrollDelta = Vector2(0.0f, 0.0f);
    useDragThreshold = true;
    dragging = false;
    button = int32_t(InputButton::Left);
}

void PointerEventData::set_pointerPress(GameObject* value)
{
    // Setting the same target twice must not touch lastPress. With A pressed, setting null stores
    // A in lastPress, and a second null changes nothing. Without this return the second null would
    // erase A, and ProcessPress compares lastPress with the new target to count repeated clicks.
    if (m_PointerPress == value)
        return;
    lastPress = m_PointerPress;
    m_PointerPress = value;
}

namespace
{
// The camera belongs to the raycaster that produced the hit. A result without a raycaster gives an
// empty Ref instead of a call on null.
Ref<Camera> PointerEventCamera(const RaycastResult& raycast)
{
    Ref<BaseRaycaster> module(raycast.module);
    if (module == nullptr)
        return Ref<Camera>();
    return module->eventCamera();
}

// Capitalised text, which a C++ stream would not give for a bool.
std::string PointerBoolText(bool value)
{
    return value ? "True" : "False";
}
}

Ref<Camera> PointerEventData::enterEventCamera() const
{
    return PointerEventCamera(pointerCurrentRaycast);
}

// Works from the raycast saved when the press began, so it can differ from enterEventCamera once
// the pointer has moved over something hit by another raycaster.
Ref<Camera> PointerEventData::pressEventCamera() const
{
    return PointerEventCamera(pointerPressRaycast);
}

// Text with rich-text tags, one field per line. The label lastPointerPress shows the field
// lastPress, and the press target is read straight from m_PointerPress.
BrannocString* PointerEventData::ToString() const
{
    std::string text;
    text += "<b>Position</b>: " + brannoc::ToUTF8(position.ToString()) + "\n";
    text += "<b>delta</b>: " + brannoc::ToUTF8(delta.ToString()) + "\n";
    text += "<b>eligibleForClick</b>: " + PointerBoolText(eligibleForClick) + "\n";
    text += "<b>pointerEnter</b>: " + UI::UIObjectText(pointerEnter) + "\n";
    text += "<b>pointerPress</b>: " + UI::UIObjectText(m_PointerPress) + "\n";
    text += "<b>lastPointerPress</b>: " + UI::UIObjectText(lastPress) + "\n";
    text += "<b>pointerDrag</b>: " + UI::UIObjectText(pointerDrag) + "\n";
    text += "<b>Use Drag Threshold</b>: " + PointerBoolText(useDragThreshold) + "\n";
    return brannoc::NewString(text.c_str());
}

namespace
{
// The cast is unchecked. It relies on the thunks below being registered on this class alone.
PointerEventData* PointerSelf(BrannocObject* self)
{
    return static_cast<PointerEventData*>(self);
}

// A reference argument arrives as the object pointer itself, so args[0] is cast without another
// dereference. Methods with no result return null.
BrannocObject* PointerCtorThunk(BrannocObject* self, void** args)
{
    PointerSelf(self)->Construct(static_cast<EventSystem*>(args[0]));
    return nullptr;
}

BrannocObject* PointerGetPressThunk(BrannocObject* self, void**)
{
    return PointerSelf(self)->m_PointerPress;
}

BrannocObject* PointerSetPressThunk(BrannocObject* self, void** args)
{
    // Goes through the setter, so an assignment from script also moves the old target into
    // lastPress.
    PointerSelf(self)->set_pointerPress(static_cast<GameObject*>(args[0]));
    return nullptr;
}

BrannocObject* PointerMovingThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(PointerSelf(self)->IsPointerMoving());
}

BrannocObject* PointerScrollingThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(PointerSelf(self)->IsScrolling());
}

BrannocObject* PointerEnterCameraThunk(BrannocObject* self, void**)
{
    return PointerSelf(self)->enterEventCamera().Get();
}

BrannocObject* PointerPressCameraThunk(BrannocObject* self, void**)
{
    return PointerSelf(self)->pressEventCamera().Get();
}

BrannocObject* PointerToStringThunk(BrannocObject* self, void**)
{
    return PointerSelf(self)->ToString();
}
}

void RegisterPointerEventData()
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = PointerEventData::s_Class;
    // The array index is the enum value, so the order must follow InputButton: index 2 registers
    // Middle as 2.
    static const char* const kButtons[] = {"Left", "Right", "Middle"};
    for (int value = 0; value < 3; ++value)
        brannoc::AddEnumMember(PointerEventData::s_InputButtonClass, kButtons[value], value);
    // Same rule for FramePressState: index 3 registers NotChanged as 3.
    static const char* const kStates[] = {"Pressed", "Released", "PressedAndReleased", "NotChanged"};
    for (int value = 0; value < 4; ++value)
        brannoc::AddEnumMember(PointerEventData::s_FramePressStateClass, kStates[value], value);

    using P = PointerEventData;
    const uint32_t kPublic = BRANNOC_FIELD_PUBLIC;
    // Left without the public flag, since scripts use get_pointerPress and set_pointerPress. A
    // direct write to the field would skip the lastPress update.
    UI::UIField(klass, "m_PointerPress", GameObject::s_Class, brannoc::FieldOffset(&P::m_PointerPress));
    UI::UIField(klass, "pointerEnter", GameObject::s_Class, brannoc::FieldOffset(&P::pointerEnter), kPublic);
    UI::UIField(klass, "lastPress", GameObject::s_Class, brannoc::FieldOffset(&P::lastPress), kPublic);
    UI::UIField(klass, "rawPointerPress", GameObject::s_Class, brannoc::FieldOffset(&P::rawPointerPress), kPublic);
    UI::UIField(klass, "pointerDrag", GameObject::s_Class, brannoc::FieldOffset(&P::pointerDrag), kPublic);
    // The raycast results are stored inline in the object, so the offset leads to the struct
    // itself and not to a reference.
    UI::UIField(klass, "pointerCurrentRaycast", RaycastResult::s_Class, brannoc::FieldOffset(&P::pointerCurrentRaycast),
                kPublic);
    UI::UIField(klass, "pointerPressRaycast", RaycastResult::s_Class, brannoc::FieldOffset(&P::pointerPressRaycast),
                kPublic);
    UI::UIField(klass, "eligibleForClick", core.Boolean, brannoc::FieldOffset(&P::eligibleForClick), kPublic);
    UI::UIField(klass, "pointerId", core.Int32, brannoc::FieldOffset(&P::pointerId), kPublic);
    UI::UIField(klass, "position", Vector2::s_Class, brannoc::FieldOffset(&P::position), kPublic);
    UI::UIField(klass, "delta", Vector2::s_Class, brannoc::FieldOffset(&P::delta), kPublic);
    UI::UIField(klass, "pressPosition", Vector2::s_Class, brannoc::FieldOffset(&P::pressPosition), kPublic);
    UI::UIField(klass, "worldPosition", Vector3::s_Class, brannoc::FieldOffset(&P::worldPosition), kPublic);
    UI::UIField(klass, "worldNormal", Vector3::s_Class, brannoc::FieldOffset(&P::worldNormal), kPublic);
    UI::UIField(klass, "clickTime", core.Single, brannoc::FieldOffset(&P::clickTime), kPublic);
    UI::UIField(klass, "clickCount", core.Int32, brannoc::FieldOffset(&P::clickCount), kPublic);
    UI::UIField(klass, "scrollDelta", Vector2::s_Class, brannoc::FieldOffset(&P::scrollDelta), kPublic);
    UI::UIField(klass, "useDragThreshold", core.Boolean, brannoc::FieldOffset(&P::useDragThreshold), kPublic);
    UI::UIField(klass, "dragging", core.Boolean, brannoc::FieldOffset(&P::dragging), kPublic);
    // The native field is a plain int32_t, but it is registered with the enum class so that
    // scripts see an InputButton.
    UI::UIField(klass, "button", PointerEventData::s_InputButtonClass, brannoc::FieldOffset(&P::button), kPublic);

    BrannocType* boolType = UI::UITypeOf(core.Boolean);
    BrannocType* gameObjectType = UI::UITypeOf(GameObject::s_Class);
    BrannocType* cameraType = UI::UITypeOf(Camera::s_Class);
    brannoc::AddMethod(klass,
                       {.name = ".ctor", .thunk = &PointerCtorThunk, .parameters = {UI::UITypeOf(EventSystem::s_Class)}});
    brannoc::AddMethod(klass, {.name = "get_pointerPress", .thunk = &PointerGetPressThunk, .returnType = gameObjectType});
    brannoc::AddMethod(klass,
                       {.name = "set_pointerPress", .thunk = &PointerSetPressThunk, .parameters = {gameObjectType}});
    brannoc::AddMethod(klass, {.name = "IsPointerMoving", .thunk = &PointerMovingThunk, .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "IsScrolling", .thunk = &PointerScrollingThunk, .returnType = boolType});
    brannoc::AddMethod(klass,
                       {.name = "get_enterEventCamera", .thunk = &PointerEnterCameraThunk, .returnType = cameraType});
    brannoc::AddMethod(klass,
                       {.name = "get_pressEventCamera", .thunk = &PointerPressCameraThunk, .returnType = cameraType});
    // Looked up with zero parameters, so the override replaces the parameterless ToString of
    // Object.
    brannoc::AddMethod(klass, {.name = "ToString",
                               .thunk = &PointerToStringThunk,
                               .returnType = UI::UITypeOf(core.String),
                               .overrides = {UI::UIMethodOf(core.Object, "ToString", 0)}});
}
}
}
