#pragma once

// The native form of one script reference: the engine-object reference, the buffer its type name is built in
// (or none) and the script class of the field's type.
#include <cstddef>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

// Room for "PPtr<$", a class name of 120 characters, ">" and the terminator.
const size_t kBrannocPPtrTypeStringBufferSize = 128;

struct BrannocPPtr
{
    PPtr<Object> reference;
    char* typeStringBuffer;
    ScriptingClass* klass;
};

// Writes "PPtr<$" + the class's name + ">" into the buffer (kBrannocPPtrTypeStringBufferSize bytes; a longer name
// is cut) and returns it.
const char* CalculateBrannocPPtrTypeString(char* buffer, ScriptingClass* klass);
