#pragma once

// Script wrappers for the instance IDs that script-field references hold.
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

struct DataToCreateNullWrapper;

// The wrapper of the engine object with the instance ID, or null. Flags 0: the object the ID resolves to (loaded
// when needed). Other flags: under the object-creation lock, the live object, else the one the persistent manager
// preallocates for the ID. The class and null-wrapper arguments are not used; the unchecked form takes neither.
ScriptingObject* TransferPPtrToBrannocObject(int instanceID, ScriptingClass* klass,
                                             DataToCreateNullWrapper* nullWrapperData,
                                             TransferInstructionFlags flags);

ScriptingObject* TransferPPtrToBrannocObjectUnChecked(int instanceID, TransferInstructionFlags flags);
