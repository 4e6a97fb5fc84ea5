#pragma once

// The native form of one script reference: the engine-object reference, the buffer its type name is built in
// (or none) and the script class of the field's type.
#include <cstddef>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Utilities/KorvaStr.h"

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
// The same text whatever the class name's length.
KorvaStr BrannocPPtrTypeString(ScriptingClass* klass);

// Shows the reference's instance ID to the remap transfer's generator under the meta flags; with read-back the
// reference takes the ID it gives.
template<>
void RemapPPtrTransfer::Transfer<BrannocPPtr>(BrannocPPtr& reference, const char* name, TransferMetaFlags metaFlags);
