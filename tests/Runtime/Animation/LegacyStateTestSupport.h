#pragma once

// A script class for the legacy animation tests: "Hit(int)" records "Hit N" in ScriptEvents() and runs
// gLegacyProbeHook; public fields "speed" (float) and "flag" (bool) for the curve binder.
#include <functional>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class ScriptWorld;
namespace Korva
{
class GameObject;
}

struct LegacyProbeFields;

extern std::function<void(int)> gLegacyProbeHook;

// The script runtime with the probe class, once per process.
void InitializeLegacyStateTests();
ScriptingClass* LegacyProbeClass();
// The probe instance's fields.
float& LegacyProbeSpeed(ScriptingObject* instance);
bool& LegacyProbeFlag(ScriptingObject* instance);
// A game object of the world with a transform.
Korva::GameObject* NewLegacyObject(ScriptWorld& world, const char* name);
