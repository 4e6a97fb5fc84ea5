#pragma once

#include "Runtime/Utilities/KorvaStr.h"

class Object;
namespace Korva
{
class Component;
}

// The one way to destroy an engine object; refusals are logged and change nothing. skipDependencyCheck only for
// a broken joint.
void DestroyObjectHighLevel(Object* object, bool skipDependencyCheck = false);
// Whether the component may be removed without leaving another without its requirement; on success error is
// emptied.
bool CanReplaceComponent(Korva::Component& component, int classID, KorvaStr* error);
