#pragma once

#include <set>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class BrannocScript;
template<>
inline const char* PPtrTypeString<BrannocScript>()
{
    return "PPtr<BrannocScript>";
}

// The set of the build's script assets, searched by class name or class; entries whose asset no longer exists
// are dropped on the way. Main thread.
class BrannocScriptManager
{
public:
    typedef std::set<PPtr<BrannocScript>> Scripts;

    Scripts& GetScripts() { return m_Scripts; }
    void RegisterRuntimeScript(BrannocScript* script);
    // The first script whose GetScriptClassName is the name (namespace not considered), or null.
    BrannocScript* FindRuntimeScript(const char* className);
    // The first script whose class is klass; null for null.
    BrannocScript* FindRuntimeScript(ScriptingClass* klass);

private:
    Scripts m_Scripts;
};

