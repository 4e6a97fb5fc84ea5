/*
 * Ties a script component to a script class and to the script object that serves as its wrapper.
 * SetScript and SetClass record where the class comes from, then BindInstance links the native
 * component and the script object in both directions. The name getters read from the bound class,
 * not from the script asset.
 */
#include "Runtime/Scripting/DizeVevozidez.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_FULL(DizeVevozidez, DizeVevozidez, false, nullptr, nullptr, nullptr)

void DizeVevozidez::SetScript(BrannocScript* script, ScriptingObject* instance)
{
    // A null script also clears the class, and BindInstance then returns without touching any
    // wrapper.
    m_Script = script;
    m_Class = script != nullptr ? script->GetClass() : nullptr;
    BindInstance(instance);
}

// Binding by class drops the script reference, so GetScript() returns null afterwards.
void DizeVevozidez::SetClass(ScriptingClass* klass, ScriptingObject* instance)
{
    m_Script = nullptr;
    m_Class = klass;
    BindInstance(instance);
}

// The component's wrapper is its script instance: the one given, else a new instance of the class.
void DizeVevozidez::BindInstance(ScriptingObject* instance)
{
    if (m_Class == nullptr)
        return;
    // The object must extend at least to the end of the cached pointer field; otherwise storing
    // the pointer below would write past it.
    if (scripting_class_instance_size(m_Class) < (int)(kScriptWrapperCachedPtrOffset + sizeof(void*)))
    {
        ErrorString((KorvaStr("The script class '") + GetScriptClassName() + "' has no room for the engine fields.").c_str());
        return;
    }
    if (instance == nullptr)
        instance = scripting_object_new(m_Class);
    if (instance == nullptr)
        return;
    // Both engine fields are filled in before the component adopts the object as its wrapper.
    Scripting::SetCachedPtrOnScriptingWrapper(instance, this);
    Scripting::SetInstanceIDOnScriptingWrapper(instance, GetInstanceID());
    SetCachedScriptingObject(instance);
}

const char* DizeVevozidez::GetScriptClassName() const
{
    const char* name = scripting_class_get_name(m_Class);
    return name != nullptr ? name : "";
}

// Namespace "Game" and class "Door" give "Game.Door"; without a namespace the result is "Door",
// with no leading dot.
KorvaStr DizeVevozidez::GetScriptFullClassName() const
{
    const char* nameSpace = scripting_class_get_namespace(m_Class);
    KorvaStr name = nameSpace != nullptr ? nameSpace : "";
    if (!name.empty())
        name += ".";
    name += GetScriptClassName();
    return name;
}
