#pragma once

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

struct BrannocImage;
struct BrannocClass;

// Defines further classes of the engine assembly; objectClass is its KorvaEngine.Object.
typedef void (*TestEngineClassRegistrar)(BrannocImage* image, BrannocClass* objectClass);

// Starts the script runtime once per process with a small engine assembly (KorvaEngine.Object, Collision,
// ContactPoint, and what extraClasses defines) and a script manager over it; call after the engine classes are
// registered.
void StartTestScriptRuntime(TestEngineClassRegistrar extraClasses = nullptr);
// A new KorvaEngine.Object script object.
ScriptingObject* NewTestWrapper();
