#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferPPtrToBrannocObject.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Scripting/Scripting.h"

ScriptingObject* TransferPPtrToBrannocObject(int instanceID, ScriptingClass*, DataToCreateNullWrapper*,
                                             TransferInstructionFlags flags)
{
    if (flags == kNoTransferInstructionFlags)
        return Scripting::GetScriptingWrapperForInstanceID(instanceID);
    if (instanceID == 0)
        return nullptr;
    // The loading thread may create the object behind the ID at the same time.
    LockObjectCreation();
    Object* object = Object::IDToPointer(instanceID);
    if (object == nullptr)
        object = PreallocateObjectFromPersistentManager(instanceID, (flags & kThreadedSerialization) != 0);
    ScriptingObject* wrapper = Scripting::ScriptingWrapperFor(object);
    UnlockObjectCreation();
    return wrapper;
}
