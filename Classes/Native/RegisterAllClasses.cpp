// Stand-in until the scripting bridge's class list is built: the engine classes that exist so far.
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/NamedObject.h"

void RegisterAllClasses()
{
    RegisterClass_EditorExtension();
    RegisterClass_NamedObject();
}
