#pragma once

// Stand-in until the scripting bridge is built: a script asset is its class, its type code and its editor flag.
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

class BrannocScript
{
public:
    enum
    {
        kScriptTypeOK = 0,
        kScriptTypeNotCompiled = -1,
        kScriptTypeClassNameMismatch = -3,
        kScriptTypeAbstract = -4,
        kScriptTypeInterface = -5,
        kScriptTypeGeneric = -6
    };

    explicit BrannocScript(ScriptingClass* klass, int scriptType = kScriptTypeOK, bool editorScript = false)
        : m_Class(klass), m_ScriptType(scriptType), m_EditorScript(editorScript)
    {
    }

    ScriptingClass* GetClass() const { return m_Class; }
    int GetScriptType() const { return m_ScriptType; }
    bool IsEditorScript() const { return m_EditorScript; }
    // Scripts with the smaller order awake and update first.
    int GetExecutionOrder() const { return m_ExecutionOrder; }
    void SetExecutionOrder(int order) { m_ExecutionOrder = order; }
    const char* GetScriptClassName() const { const char* name = scripting_class_get_name(m_Class);
        return name != nullptr ? name : ""; }

private:
    ScriptingClass* m_Class;
    int m_ScriptType;
    bool m_EditorScript;
    int m_ExecutionOrder = 0;
};
