#pragma once

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

// Starts the script runtime once per process with a small engine assembly (KorvaEngine.Object, Collision,
// ContactPoint) and a script manager over it; call after the engine classes are registered.
void StartTestScriptRuntime();
// A new KorvaEngine.Object script object.
ScriptingObject* NewTestWrapper();
