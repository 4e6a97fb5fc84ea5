#pragma once

#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Utilities/KorvaStr.h"

namespace Korva
{
class GameObject;
class Component;
}

// Stand-in until adding components under the requirements is built: produces the component, resets it and
// attaches it; a class that cannot be produced writes its text to error (when given) and gives null.
Korva::Component* AddComponentUnchecked(Korva::GameObject& gameObject, int classID, ScriptingClass* scriptClass,
                                        KorvaStr* error);
