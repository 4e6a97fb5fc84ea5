#pragma once

// Stand-in until the scripting bridge is built: the table of common script classes holds the two classes of
// the collision payload, sized for the engine-side layouts of their fields.
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

struct CommonScriptingClasses
{
    ScriptingClass* collision;
    ScriptingClass* contactPoint;
};

class ScriptingManager
{
public:
    ScriptingManager()
        : m_Collision{"Collision", sizeof(ScriptCollision)}
        , m_ContactPoint{"ContactPoint", sizeof(ScriptContactPoint)}
        , m_CommonClasses{&m_Collision, &m_ContactPoint}
    {
    }

    const CommonScriptingClasses& GetCommonClasses() const { return m_CommonClasses; }

private:
    ScriptingClass m_Collision;
    ScriptingClass m_ContactPoint;
    CommonScriptingClasses m_CommonClasses;
};

inline ScriptingManager& GetScriptingManager()
{
    static ScriptingManager* manager = new ScriptingManager();
    return *manager;
}
