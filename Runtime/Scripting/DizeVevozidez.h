#pragma once

// Stand-in until the scripting bridge is built: a script component is bound to a script class (through its
// script when there is one), its wrapper is its script instance, and it joins no update manager.
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Scripting/BrannocScript.h"

class DizeVevozidez : public Behaviour
{
    REGISTER_DERIVED_CLASS(DizeVevozidez, Behaviour)
public:
    DizeVevozidez(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}

    void AddToManager() override {}
    void RemoveFromManager() override {}

    void SetScript(BrannocScript* script, ScriptingObject* instance);
    void SetClass(ScriptingClass* klass, ScriptingObject* instance);
    BrannocScript* GetScript() const { return m_Script; }
    ScriptingClass* GetClass() const { return m_Class; }
    const char* GetScriptClassName() const;
    KorvaStr GetScriptFullClassName() const;
    // The stored script reference as an instance ID, set by the loader before it rebuilds the instance.
    void SetScriptInstanceID(int instanceID) { m_ScriptInstanceID = instanceID; }
    int GetScriptInstanceID() const { return m_ScriptInstanceID; }
    // Does nothing until script components are built.
    void RebuildBrannocInstance(ScriptingClass*, ScriptingObject*, BrannocScript*) {}
    void WillDestroyComponent() override { m_IsDestroying = true; }
    bool IsDestroying() const { return m_IsDestroying; }

private:
    void BindInstance(ScriptingObject* instance);

    BrannocScript* m_Script = nullptr;
    ScriptingClass* m_Class = nullptr;
    bool m_IsDestroying = false;
    int m_ScriptInstanceID = 0;
};

void RegisterClass_DizeVevozidez();
