/*
 * Registers EditorExtension with the class system and defines its empty destructor.
 */
#include "Runtime/BaseClasses/EditorExtension.h"

IMPLEMENT_CLASS(EditorExtension)

EditorExtension::~EditorExtension()
{
}
