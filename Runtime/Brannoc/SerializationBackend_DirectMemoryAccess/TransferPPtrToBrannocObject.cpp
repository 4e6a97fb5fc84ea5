#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferPPtrToBrannocObject.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Scripting/Scripting.h"

ScriptingObject* TransferPPtrToBrannocObject(int instanceID, ScriptingClass*, DataToCreateNullWrapper*,
                                             TransferInstructionFlags flags)
{
    return TransferPPtrToBrannocObjectUnChecked(instanceID, flags);
}

ScriptingObject* TransferPPtrToBrannocObjectUnChecked(int instanceID, TransferInstructionFlags flags)
{
    if (flags == kNoTransferInstructionFlags)
        return Scripting::GetScriptingWrapperForInstanceID(instanceID);
    if (instanceID == 0)
        return nullptr;
    // The loading thread may create the object behind the ID at the same time. The persistent manager takes its
    // own locks before the creation lock, so the creation lock is not held while it preallocates (the other order
    // deadlocks against the main thread integrating loaded objects); it checks for a live object again itself.
    LockObjectCreation();
    Object* object = Object::IDToPointer(instanceID);
    UnlockObjectCreation();
    if (object == nullptr)
        object = PreallocateObjectFromPersistentManager(instanceID, (flags & kThreadedSerialization) != 0);
    LockObjectCreation();
    ScriptingObject* wrapper = Scripting::ScriptingWrapperFor(object);
    UnlockObjectCreation();
    return wrapper;
}
