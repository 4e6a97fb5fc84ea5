#pragma once
// Script data written by the data builder for tests: the script manager's assembly list, script assets and the
// game objects that carry them.
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace builttest
{
// Adds the assembly to the list of the script manager written in the file.
inline void ListScriptAssembly(BuiltFile& file, const char* assembly)
{
    for (const WrittenObject& written : file.GetObjects())
        if (written.object->GetClassID() == ClassID(BrannocManager))
            static_cast<BrannocManager*>(written.object)->GetAssemblyNames().push_back(assembly);
}

// A script asset of the class Game.<className> of the assembly, listed with the file's script manager too.
inline BrannocScript* BuildListedScript(BuiltFile& file, const char* className, const char* assembly)
{
    ListScriptAssembly(file, assembly);
    BrannocScript* script = file.Produce<BrannocScript>();
    script->SetName(className);
    script->InitializeAndRegisterScript(KorvaStr(), className, "Game", assembly, false);
    return script;
}

// A game object of the file with a component running the script.
inline Korva::GameObject& BuildScriptedObject(BuiltFile& file, const char* name, BrannocScript* script)
{
    Korva::GameObject& holder = BuildGameObject(file, name, nullptr);
    DizeVevozidez* component = file.Produce<DizeVevozidez>();
    component->SetScriptReference(PPtr<BrannocScript>(script));
    holder.AddComponentInternal(component);
    return holder;
}

// The name of the game object a script wrapper stands for, or of its component's game object; "null" for none.
inline std::string WrappedObjectName(ScriptingObject* wrapper)
{
    Object* object = wrapper != nullptr ? static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(wrapper))
                                        : nullptr;
    if (Korva::GameObject* gameObject = dynamic_cast<Korva::GameObject*>(object))
        return gameObject->GetName();
    if (Korva::Component* component = dynamic_cast<Korva::Component*>(object))
        return component->GetGameObjectPtr() != nullptr ? component->GetGameObject().GetName() : "null";
    return "null";
}
}
