// Internal-call bindings of KorvaEngine.GameObject and KorvaEngine.Component.
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/GameCode/GameObjectQueries.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/GetComponent.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

namespace
{
// The first component of a game object is its transform.
ScriptingObject* TransformWrapperOf(Korva::GameObject& gameObject)
{
    // A game object with no components has nothing at index 0, so the result is null instead of an
    // out-of-range access.
    if (gameObject.GetComponentCount() == 0)
        return nullptr;
    // Index 0 is taken without checking its type, so this relies on the transform staying first in
    // the component list.
    return Scripting::CachedWrapperOrNew(gameObject.GetComponentPtrAtIndex(0));
}

// The fast path: the result cell is the pointer-sized cell just before the address the script passes.
void StoreFastPathResult(void* oneFurtherThanResultValue, ScriptingObject* result)
{
    // Subtracting 1 moves back by one pointer: with 8-byte pointers, an address of 0x1008 puts the
    // result at 0x1000. The script side must therefore pass the address of whatever directly
    // follows its result field.
    ScriptingObject** cell = static_cast<ScriptingObject**>(oneFurtherThanResultValue) - 1;
    *cell = result;
}

void GetComponentFastPath(Object* self, ScriptingObject* type, void* oneFurtherThanResultValue)
{
    // A null self is handled here and not in the callers, because the result cell has to be
    // written as well.
    if (self == nullptr)
    {
        // The cell is cleared before the exception is raised, as nothing after the raise is
        // expected to run and the cell would otherwise keep its old content.
        StoreFastPathResult(oneFurtherThanResultValue, nullptr);
        Scripting::RaiseNullExceptionObject(nullptr);
    }
    // Both script classes share this path, so the object may be a game object or a component. The
    // cast yields null for a component, and its owner is looked up instead.
    Korva::GameObject* gameObject = dynamic_cast<Korva::GameObject*>(self);
    if (gameObject == nullptr)
    {
        // The cast is unchecked and holds because the two callers pass only a GameObject or a
        // Component. A new caller has to keep to those types.
        Korva::Component* component = static_cast<Korva::Component*>(self);
        gameObject = component->GetGameObjectPtr();
    }
    // A component without a game object gives a null result here and no exception, unlike
    // get_transform.
    ScriptingObject* result =
        gameObject != nullptr ? ScriptingGetComponentsOfTypeFromGameObjectFastPath(gameObject, type) : nullptr;
    StoreFastPathResult(oneFurtherThanResultValue, result);
}
}

// KorvaEngine.Component

ScriptingObject* Component_Get_Custom_PropTransform(ReadOnlyScriptingObjectOfType<Korva::Component> self)
{
    Korva::GameObject* gameObject = self.GetReference().GetGameObjectPtr();
    // The raise has to leave the function, since the next statement dereferences the pointer.
    if (gameObject == nullptr)
        Scripting::RaiseBrannocException("The component is not attached to any game object!");
    return TransformWrapperOf(*gameObject);
}

ScriptingObject* Component_Get_Custom_PropGameObject(ReadOnlyScriptingObjectOfType<Korva::Component> self)
{
    // A detached component raises nothing here, in contrast to get_transform; its null pointer is
    // what ScriptingWrapperFor receives.
    return Scripting::ScriptingWrapperFor(self.GetReference().GetGameObjectPtr());
}

void Component_CUSTOM_GetComponentFastPath(ReadOnlyScriptingObjectOfType<Korva::Component> self,
                                           ScriptingObject* type, void* oneFurtherThanResultValue)
{
    // GetPtr is used so that a null self gets as far as GetComponentFastPath, which clears the
    // result cell before raising. GetReference would not leave it that chance.
    GetComponentFastPath(self.GetPtr(), type, oneFurtherThanResultValue);
}

void Component_CUSTOM_GetComponentsForListInternal(ReadOnlyScriptingObjectOfType<Korva::Component> self,
                                                   ScriptingObject* searchType, ScriptingObject* resultList)
{
    ScriptingGetComponentsArgs args;
    // The search runs on the component's game object, so it covers siblings of the component and
    // the component itself.
    args.gameObject = self.GetReference().GetGameObjectPtr();
    args.systemTypeInstance = searchType;
    // Matches are delivered through this list, which is why the return value of the search is
    // ignored below.
    args.resultList = resultList;
    // Only this game object is searched, without recursion, while inactive objects are included.
    args.recursive = false;
    args.includeInactive = true;
    args.direction = 0;
    args.useSearchTypeAsArrayReturnType = false;
    ScriptingGetComponentsOfTypeFromGameObject(args);
}

void Component_CUSTOM_SendMessage(ReadOnlyScriptingObjectOfType<Korva::Component> self, ICallString methodName,
                                  ScriptingObject* value, int32_t options)
{
    // Self is resolved before the method name is converted, so a problem with self shows up first.
    Korva::Component& component = self.GetReference();
    KorvaStr name(methodName.AsUTF8().c_str());
    // For a component without a game object the message is dropped silently, because there is
    // nobody to receive it.
    if (Korva::GameObject* gameObject = component.GetGameObjectPtr())
        Scripting::SendScriptingMessage(*gameObject, name, value, options);
}

// KorvaEngine.GameObject

ScriptingObject* GameObject_CUSTOM_CreatePrimitive(int32_t type)
{
    // The primitive type is passed on as a raw number with no range check here.
    return Scripting::ScriptingWrapperFor(CreatePrimitive(type));
}

ScriptingObject* GameObject_CUSTOM_GetComponent(ReadOnlyScriptingObjectOfType<Korva::GameObject> self,
                                                ScriptingObject* type)
{
    // Fields that are not assigned below keep the defaults of the argument struct, so a change to
    // those defaults affects this call.
    ScriptingGetComponentsArgs args;
    args.gameObject = &self.GetReference();
    args.systemTypeInstance = type;
    // Asks for a single component, so the return value is that component and not an array. No
    // result list is set.
    args.onlyFirst = true;
    args.includeInactive = true;
    return ScriptingGetComponentsOfTypeFromGameObject(args);
}

void GameObject_CUSTOM_GetComponentFastPath(ReadOnlyScriptingObjectOfType<Korva::GameObject> self,
                                            ScriptingObject* type, void* oneFurtherThanResultValue)
{
    // The same shared routine serves Component, so the null handling and the result cell behave
    // alike for both classes.
    GetComponentFastPath(self.GetPtr(), type, oneFurtherThanResultValue);
}

ScriptingObject* GameObject_CUSTOM_GetComponentsInternal(ReadOnlyScriptingObjectOfType<Korva::GameObject> self,
                                                         ScriptingObject* type,
                                                         uint8_t useSearchTypeAsArrayReturnType, uint8_t recursive,
                                                         uint8_t includeInactive, uint8_t reverse,
                                                         ScriptingObject* resultList)
{
    // This is the general form of the search, with nearly every option taken from script. The byte
    // flags are normalised to bool, so any nonzero value counts as true.
    ScriptingGetComponentsArgs args;
    args.gameObject = &self.GetReference();
    args.systemTypeInstance = type;
    args.useSearchTypeAsArrayReturnType = useSearchTypeAsArrayReturnType != 0;
    args.recursive = recursive != 0;
    args.includeInactive = includeInactive != 0;
    // Direction is a number and not a flag: any nonzero reverse becomes 1, and zero becomes 0.
    args.direction = reverse != 0 ? 1 : 0;
    args.resultList = resultList;
    // The return value is passed back even when a result list was supplied, so the script side
    // decides which of the two it reads.
    return ScriptingGetComponentsOfTypeFromGameObject(args);
}

ScriptingObject* GameObject_Get_Custom_PropTransform(ReadOnlyScriptingObjectOfType<Korva::GameObject> self)
{
    // A game object without components returns null here, where a detached Component raises an
    // exception.
    return TransformWrapperOf(self.GetReference());
}

int32_t GameObject_Get_Custom_PropLayer(ReadOnlyScriptingObjectOfType<Korva::GameObject> self)
{
    return (int32_t)self.GetReference().GetLayer();
}

void GameObject_Set_Custom_PropLayer(ReadOnlyScriptingObjectOfType<Korva::GameObject> self, int32_t value)
{
    // The layer number goes to SetLayer unchecked.
    self.GetReference().SetLayer(value);
}

void GameObject_CUSTOM_SetActive(ReadOnlyScriptingObjectOfType<Korva::GameObject> self, uint8_t value)
{
    // This changes the object's own flag, the one activeSelf reads. What activeInHierarchy reports
    // comes from a different query, IsActive, so the two can differ after this call.
    self.GetReference().SetSelfActive(value != 0);
}

uint8_t GameObject_Get_Custom_PropActiveSelf(ReadOnlyScriptingObjectOfType<Korva::GameObject> self)
{
    return self.GetReference().IsSelfActive() ? 1 : 0;
}

uint8_t GameObject_Get_Custom_PropActiveInHierarchy(ReadOnlyScriptingObjectOfType<Korva::GameObject> self)
{
    // Unlike activeSelf, this asks IsActive rather than the object's own flag.
    return self.GetReference().IsActive() ? 1 : 0;
}

void GameObject_Set_Custom_PropIsStatic(ReadOnlyScriptingObjectOfType<Korva::GameObject> self, uint8_t value)
{
    self.GetReference().SetIsStaticDeprecated(value != 0);
}

ScriptingString* GameObject_Get_Custom_PropTag(ReadOnlyScriptingObjectOfType<Korva::GameObject> self)
{
    Korva::GameObject& gameObject = self.GetReference();
    // The game object stores its tag as a number, and the tag manager supplies the text. The
    // reference avoids copying the string.
    const KorvaStr& tag = GetTagManager()->TagToString(gameObject.GetTag());
    // An empty text means the number has no name, and script gets an exception instead of an empty
    // tag.
    if (tag.empty())
        Scripting::RaiseBrannocException("GameObject has undefined tag!");
    // The length is passed along, so the string does not have to be scanned for its terminator.
    return scripting_string_new(tag.c_str(), (unsigned)tag.size());
}

ScriptingObject* GameObject_CUSTOM_FindGameObjectWithTag(ICallString tag)
{
    // The text is resolved to a number before the search, which works on tag numbers only.
    int tagNumber = ExtractTagThrowing(tag);
    return Scripting::ScriptingWrapperFor(FindGameObjectWithTag((unsigned)tagNumber));
}

ScriptingArray* GameObject_CUSTOM_FindGameObjectsWithTag(ICallString tag)
{
    int tagNumber = ExtractTagThrowing(tag);
    // The list uses the temporary allocator and is valid only within this function, so the result
    // is copied into a script array before returning.
    dynamic_array<Korva::GameObject*> found(kMemTempAlloc);
    FindGameObjectsWithTag((unsigned)tagNumber, found);
    // The class ID gives the array its element type, so it is needed even when nothing was found.
    return Scripting::CreateScriptingArrayFromEngineObjects(found, ClassID(GameObject));
}

void GameObject_CUSTOM_SendMessage(ReadOnlyScriptingObjectOfType<Korva::GameObject> self, ICallString methodName,
                                   ScriptingObject* value, int32_t options)
{
    Korva::GameObject& gameObject = self.GetReference();
    // The name is converted into a local that lasts through the whole dispatch, so handlers run
    // while it is still valid.
    KorvaStr name(methodName.AsUTF8().c_str());
    Scripting::SendScriptingMessage(gameObject, name, value, options);
}

void GameObject_CUSTOM_BroadcastMessage(ReadOnlyScriptingObjectOfType<Korva::GameObject> self,
                                        ICallString methodName, ScriptingObject* parameter, int32_t options)
{
    Korva::GameObject& gameObject = self.GetReference();
    KorvaStr name(methodName.AsUTF8().c_str());
    // Preparation is the same as in SendMessage; only the dispatcher differs.
    Scripting::BroadcastScriptingMessage(gameObject, name, parameter, options);
}

ScriptingObject* GameObject_CUSTOM_Internal_AddComponentWithType(ReadOnlyScriptingObjectOfType<Korva::GameObject> self,
                                                                 ScriptingObject* componentType)
{
    return BrannocAddComponentWithType(self.GetReference(), componentType);
}

void GameObject_CUSTOM_Internal_CreateGameObject(ScriptingObjectOfType<Korva::GameObject> self, ICallString name)
{
    // Declared outside the branch so that the buffer behind c_str() is still alive when the object
    // is created.
    std::string converted;
    if (!name.IsNull())
        converted = name.AsUTF8();
    // A null name is passed as nullptr and an empty one as an empty string, so the two cases stay
    // distinguishable to the creator.
    Korva::GameObject* gameObject = BrannocCreateGameObject(name.IsNull() ? nullptr : converted.c_str());
    // The script object already exists, because this runs on its behalf, so it is connected to the
    // new engine object instead of getting a second wrapper. If creation returned null, the script
    // object stays unconnected.
    if (gameObject != nullptr)
        Scripting::ConnectScriptingWrapperToObject(self.GetScriptingObject(), gameObject);
}

ScriptingObject* GameObject_CUSTOM_Find(ICallString name)
{
    std::string path = name.AsUTF8();
    // The lookup yields a transform, while script expects its game object, hence the extra step
    // below. A path that matches nothing returns null.
    Transform* transform = FindActiveTransformWithPath(path.c_str());
    return transform != nullptr ? Scripting::ScriptingWrapperFor(transform->GetGameObjectPtr()) : nullptr;
}

// The first two arguments name the script method and the third its C++ function, so (GameObject,
// Find, GameObject_CUSTOM_Find) registers "KorvaEngine.GameObject::Find".
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

// SendMessage, GetComponentFastPath and get_transform are listed for both classes, each with its
// own function, because the wrapper type of self differs.
KORVA_REGISTER(Component, GetComponentFastPath, Component_CUSTOM_GetComponentFastPath)
KORVA_REGISTER(Component, GetComponentsForListInternal, Component_CUSTOM_GetComponentsForListInternal)
KORVA_REGISTER(Component, SendMessage, Component_CUSTOM_SendMessage)
KORVA_REGISTER(Component, get_gameObject, Component_Get_Custom_PropGameObject)
KORVA_REGISTER(Component, get_transform, Component_Get_Custom_PropTransform)
KORVA_REGISTER(GameObject, GetComponentsInternal, GameObject_CUSTOM_GetComponentsInternal)
KORVA_REGISTER(GameObject, get_activeInHierarchy, GameObject_Get_Custom_PropActiveInHierarchy)
KORVA_REGISTER(GameObject, get_activeSelf, GameObject_Get_Custom_PropActiveSelf)
KORVA_REGISTER(GameObject, get_layer, GameObject_Get_Custom_PropLayer)
KORVA_REGISTER(GameObject, get_tag, GameObject_Get_Custom_PropTag)
KORVA_REGISTER(GameObject, BroadcastMessage, GameObject_CUSTOM_BroadcastMessage)
KORVA_REGISTER(GameObject, GetComponentFastPath, GameObject_CUSTOM_GetComponentFastPath)
KORVA_REGISTER(GameObject, Internal_CreateGameObject, GameObject_CUSTOM_Internal_CreateGameObject)
KORVA_REGISTER(GameObject, SendMessage, GameObject_CUSTOM_SendMessage)
KORVA_REGISTER(GameObject, SetActive, GameObject_CUSTOM_SetActive)
KORVA_REGISTER(GameObject, set_isStatic, GameObject_Set_Custom_PropIsStatic)
KORVA_REGISTER(GameObject, set_layer, GameObject_Set_Custom_PropLayer)
KORVA_REGISTER(GameObject, GetComponent, GameObject_CUSTOM_GetComponent)
KORVA_REGISTER(GameObject, Internal_AddComponentWithType, GameObject_CUSTOM_Internal_AddComponentWithType)
KORVA_REGISTER(GameObject, CreatePrimitive, GameObject_CUSTOM_CreatePrimitive)
KORVA_REGISTER(GameObject, Find, GameObject_CUSTOM_Find)
KORVA_REGISTER(GameObject, FindGameObjectWithTag, GameObject_CUSTOM_FindGameObjectWithTag)
KORVA_REGISTER(GameObject, FindGameObjectsWithTag, GameObject_CUSTOM_FindGameObjectsWithTag)
KORVA_REGISTER(GameObject, get_transform, GameObject_Get_Custom_PropTransform)
#undef KORVA_REGISTER
