#pragma once

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

// The instance ID of the script asset of a script class, 0 when there is none. Main thread only.
int FindRuntimeScriptInstanceID(ScriptingClass* klass);
