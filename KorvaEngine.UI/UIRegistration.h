#pragma once

// Helpers the UI library's class registrations share, and the registration order of its classes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine/Object.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
inline BrannocType* UITypeOf(BrannocClass* klass)
{
    return klass != nullptr ? brannoc_class_get_type(klass) : nullptr;
}

inline BrannocType* UIByRefTypeOf(BrannocClass* klass)
{
    return klass != nullptr ? brannoc_class_get_byref_type(klass) : nullptr;
}

// An instance field; serialized adds SerializeField to a non-public one.
BrannocClassField* UIField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset,
                           uint32_t attributes = BRANNOC_FIELD_PRIVATE, bool serialized = false);
// A static field at a variable of the program's static data.
BrannocClassField* UIStaticField(BrannocClass* klass, const char* name, BrannocClass* type, void* address,
                                 uint32_t attributes = BRANNOC_FIELD_PRIVATE);

// Text of an object as script string concatenation gives it: empty for null, an engine object's own text, else
// its ToString.
std::string UIObjectText(BrannocObject* object);

// Object.Equals, the virtual of the object's class.
bool UIObjectEquals(BrannocObject* object, BrannocObject* other);

// An int enumeration of the library (nested names as "Outer/Inner") with its members.
BrannocClass* UIEnum(BrannocImage* image, const char* name,
                     std::initializer_list<std::pair<const char*, int64_t>> members);

// The event-handler interface of a kind ("IDragHandler") and its one method, for the classes that implement them.
inline BrannocClass* UIHandler(EventSystems::EventHandlerKind kind)
{
    return EventSystems::EventHandlerInterfaces::s_Classes[int(kind)];
}

inline BrannocMethod* UIHandlerMethod(EventSystems::EventHandlerKind kind)
{
    return EventSystems::EventHandlerInterfaces::s_Methods[int(kind)];
}

// A library generic class closed over one reference-type element class: the one in `made` for that element, else a
// new one of that size (isNew set; the caller adds its members and keeps it in `made`). Null for a value type or when
// it cannot be made.
BrannocClass* UIGenericClassOf(std::map<BrannocClass*, BrannocClass*>& made, BrannocClass* definition,
                               BrannocClass* elementClass, size_t size, bool& isNew);

// The method of a class by name and parameter count; logs when missing.
BrannocMethod* UIMethodOf(BrannocClass* klass, const char* name, int parameterCount);

// The registrations, in the assembly's order.
void RegisterUICollections(BrannocImage* image);
void RegisterObjectPools(BrannocImage* image);
void RegisterListPools(BrannocImage* image);
void RegisterSetPropertyUtility(BrannocImage* image);
void RegisterMisc(BrannocImage* image);
void RegisterCanvasUpdateRegistry(BrannocImage* image);
void RegisterLayoutInterfaces(BrannocImage* image);
void RegisterLayoutRebuilder(BrannocImage* image);
void RegisterLayoutUtility(BrannocImage* image);
void RegisterTweens(BrannocImage* image);
void RegisterGraphic(BrannocImage* image);
void RegisterGraphicRegistry(BrannocImage* image);
void RegisterMaskableGraphic(BrannocImage* image);
void RegisterMask(BrannocImage* image);
void RegisterText(BrannocImage* image);
void RegisterRawImage(BrannocImage* image);
void RegisterVertexEffects(BrannocImage* image);
void RegisterCanvasScaler(BrannocImage* image);
void RegisterImage(BrannocImage* image);
void RegisterLayoutGroup(BrannocImage* image);
void RegisterHorizontalOrVerticalLayoutGroup(BrannocImage* image);
void RegisterHorizontalLayoutGroup(BrannocImage* image);
void RegisterVerticalLayoutGroup(BrannocImage* image);
void RegisterGridLayoutGroup(BrannocImage* image);
void RegisterLayoutElement(BrannocImage* image);
void RegisterContentSizeFitter(BrannocImage* image);
void RegisterAspectRatioFitter(BrannocImage* image);
void RegisterGraphicRaycaster(BrannocImage* image);
void RegisterColorBlock(BrannocImage* image);
void RegisterSpriteState(BrannocImage* image);
void RegisterNavigation(BrannocImage* image);
void RegisterAnimationTriggers(BrannocImage* image);
void RegisterSelectable(BrannocImage* image);
void RegisterButton(BrannocImage* image);
void RegisterToggle(BrannocImage* image);
void RegisterToggleGroup(BrannocImage* image);
void RegisterInputField(BrannocImage* image);
void RegisterSlider(BrannocImage* image);
void RegisterScrollbar(BrannocImage* image);
void RegisterScrollRect(BrannocImage* image);
}

namespace EventSystems
{
void RegisterUIBehaviour(BrannocImage* image);
void RegisterEventData(BrannocImage* image);
void RegisterAxisEventData();
void RegisterPointerEventData();
void RegisterEventInterfaces(BrannocImage* image);
void RegisterRaycastResult(BrannocImage* image);
void RegisterBaseRaycaster(BrannocImage* image);
void RegisterEventSystem(BrannocImage* image);
void RegisterBaseInputModule(BrannocImage* image);
void RegisterExecuteEvents(BrannocImage* image);
void RegisterPhysicsRaycasters(BrannocImage* image);
void RegisterPointerInputModule(BrannocImage* image);
void RegisterStandaloneInputModule(BrannocImage* image);
void RegisterTouchInputModule(BrannocImage* image);
void RegisterEventTrigger(BrannocImage* image);
}
}
