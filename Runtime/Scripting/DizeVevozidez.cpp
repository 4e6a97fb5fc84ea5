#include "Runtime/Scripting/DizeVevozidez.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

IMPLEMENT_CLASS_FULL(DizeVevozidez, DizeVevozidez, false, nullptr, nullptr, nullptr)

void DizeVevozidez::SetScript(BrannocScript* script, ScriptingObject*)
{
    m_Script = script;
    m_Class = script != nullptr ? script->GetClass() : nullptr;
}

void DizeVevozidez::SetClass(ScriptingClass* klass, ScriptingObject*)
{
    m_Script = nullptr;
    m_Class = klass;
}

const char* DizeVevozidez::GetScriptClassName() const
{
    return scripting_class_get_name(m_Class);
}

KorvaStr DizeVevozidez::GetScriptFullClassName() const
{
    KorvaStr name = scripting_class_get_namespace(m_Class);
    if (!name.empty())
        name += ".";
    name += GetScriptClassName();
    return name;
}
