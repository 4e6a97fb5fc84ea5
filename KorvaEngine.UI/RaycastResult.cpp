/*
 * Gives a raycast hit its validity test, its reset and a text dump, plus the thunks that expose
 * them on a boxed value. ResultSelf hands the thunks a reference into the box, so the setter and
 * Clear change the boxed result itself and not a copy. Registration adds fields and methods to a
 * class that must already exist.
 */
#include "KorvaEngine.UI/RaycastResult.h"

#include <string>

#include "KorvaEngine.UI/BaseRaycaster.h"
#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace EventSystems
{
// Must be set before RegisterRaycastResult runs, which takes the class from here and does not
// define one.
BrannocClass* RaycastResult::s_Class = nullptr;

bool RaycastResult::isValid() const
{
    // Both pointers are tested through Ref and not raw, so Ref decides what counts as null; a hit
    // lacking either one is not valid.
    return Ref<BaseRaycaster>(module) != nullptr && Ref<GameObject>(m_GameObject) != nullptr;
}

void RaycastResult::Clear()
{
    m_GameObject = nullptr;
    module = nullptr;
    distance = 0.0f;
    index = 0.0f;
    depth = 0;
}

BrannocString* RaycastResult::ToString() const
{
    // A result without a game object or module gives what it has of the text.
    Ref<GameObject> gameObject(m_GameObject);
    // Wrapped once and tested before each use below, so a null module leaves its three lines
    // without a value while the numbers are still printed.
    Ref<BaseRaycaster> raycaster(module);
    std::string text = "Name: " + (gameObject ? gameObject->name() : std::string());
    // The text is that of the Camera component looked up from the raycaster, not of the raycaster
    // itself.
    text += "\nmodule: " + (raycaster ? UI::UIObjectText(raycaster->GetComponent<Camera>().Get()) : std::string());
    text += "\ndistance: " + brannoc::FormatSingle(distance, "");
    text += "\nindex: " + brannoc::FormatSingle(index, "");
    text += "\ndepth: " + std::to_string(depth);
    text += "\nmodule.sortOrderPriority: " + (raycaster ? std::to_string(raycaster->sortOrderPriority()) : std::string());
    text += "\nmodule.renderOrderPriority: " +
            (raycaster ? std::to_string(raycaster->renderOrderPriority()) : std::string());
    text += "\nsortingLayer: " + std::to_string(sortingLayer);
    text += "\nsortingOrder: " + std::to_string(sortingOrder);
    return brannoc::NewString(text.c_str());
}

namespace
{
RaycastResult& ResultSelf(BrannocObject* self)
{
    return brannoc::Unbox<RaycastResult>(self);
}

BrannocObject* ResultGetGameObjectThunk(BrannocObject* self, void**)
{
    return ResultSelf(self).m_GameObject;
}

BrannocObject* ResultSetGameObjectThunk(BrannocObject* self, void** args)
{
    ResultSelf(self).set_gameObject(static_cast<GameObject*>(args[0]));
    return nullptr;
}

BrannocObject* ResultIsValidThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(ResultSelf(self).isValid());
}

BrannocObject* ResultClearThunk(BrannocObject* self, void**)
{
    ResultSelf(self).Clear();
    return nullptr;
}

BrannocObject* ResultToStringThunk(BrannocObject* self, void**)
{
    return ResultSelf(self).ToString();
}
}

void RegisterRaycastResult(BrannocImage*)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = RaycastResult::s_Class;
    // Offsets come from the C++ struct, so the registered fields and the native methods work on
    // the same storage; a new member needs its own entry here to be visible through the class.
    UI::UIField(klass, "m_GameObject", GameObject::s_Class, brannoc::FieldOffset(&RaycastResult::m_GameObject));
    UI::UIField(klass, "module", BaseRaycaster::s_Class, brannoc::FieldOffset(&RaycastResult::module),
                BRANNOC_FIELD_PUBLIC);
    UI::UIField(klass, "distance", core.Single, brannoc::FieldOffset(&RaycastResult::distance), BRANNOC_FIELD_PUBLIC);
    UI::UIField(klass, "index", core.Single, brannoc::FieldOffset(&RaycastResult::index), BRANNOC_FIELD_PUBLIC);
    UI::UIField(klass, "depth", core.Int32, brannoc::FieldOffset(&RaycastResult::depth), BRANNOC_FIELD_PUBLIC);
    UI::UIField(klass, "sortingLayer", core.Int32, brannoc::FieldOffset(&RaycastResult::sortingLayer),
                BRANNOC_FIELD_PUBLIC);
    UI::UIField(klass, "sortingOrder", core.Int32, brannoc::FieldOffset(&RaycastResult::sortingOrder),
                BRANNOC_FIELD_PUBLIC);
    BrannocType* gameObjectType = UI::UITypeOf(GameObject::s_Class);
    brannoc::AddMethod(klass, {.name = "get_gameObject", .thunk = &ResultGetGameObjectThunk, .returnType = gameObjectType});
    brannoc::AddMethod(klass,
                       {.name = "set_gameObject", .thunk = &ResultSetGameObjectThunk, .parameters = {gameObjectType}});
    brannoc::AddMethod(klass,
                       {.name = "get_isValid", .thunk = &ResultIsValidThunk, .returnType = UI::UITypeOf(core.Boolean)});
    brannoc::AddMethod(klass, {.name = "Clear", .thunk = &ResultClearThunk});
    // Names Object's parameterless ToString as the overridden method, so a ToString call made
    // through Object reaches this text.
    brannoc::AddMethod(klass, {.name = "ToString",
                               .thunk = &ResultToStringThunk,
                               .returnType = UI::UITypeOf(core.String),
                               .overrides = {UI::UIMethodOf(core.Object, "ToString", 0)}});
}
}
}
