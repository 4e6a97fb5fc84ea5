#pragma once

// Stand-in until the script assets are built: the set of script assets finds none.
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class BrannocScript;

class BrannocScriptManager
{
public:
    // The first script whose class is klass; null for null.
    BrannocScript* FindRuntimeScript(ScriptingClass*) { return nullptr; }
};
