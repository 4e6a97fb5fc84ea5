#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferPPtrToBrannocObject.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Serialize/PersistentManager.h"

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
    if ((flags & kThreadedSerialization) == 0)
    {
        // The main thread itself is the one that destroys objects.
        Object* object = PreallocateObjectFromPersistentManager(instanceID, false);
        LockObjectCreation();
        ScriptingObject* wrapper = Scripting::ScriptingWrapperFor(object);
        UnlockObjectCreation();
        return wrapper;
    }
    // The loading thread: a live object is found and wrapped under one hold of the creation lock, so the main thread
    // cannot destroy it in between. Otherwise the object is preallocated while the persistent manager's integration
    // lock is held (its locks come before the creation lock, as the manager takes them itself): until this thread
    // lets go, no loaded object becomes live, so none the main thread could destroy is wrapped.
    PersistentManager* manager = GetPersistentManagerPtr();
    if (manager != nullptr)
    {
        manager->Lock();
        manager->LockIntegrationMutex();
    }
    LockObjectCreation();
    Object* object = Object::IDToPointer(instanceID);
    ScriptingObject* wrapper = object != nullptr ? Scripting::ScriptingWrapperFor(object) : nullptr;
    UnlockObjectCreation();
    if (object == nullptr)
    {
        object = PreallocateObjectFromPersistentManager(instanceID, true);
        LockObjectCreation();
        wrapper = Scripting::ScriptingWrapperFor(object);
        UnlockObjectCreation();
    }
    if (manager != nullptr)
    {
        manager->UnlockIntegrationMutex();
        manager->Unlock();
    }
    return wrapper;
}
