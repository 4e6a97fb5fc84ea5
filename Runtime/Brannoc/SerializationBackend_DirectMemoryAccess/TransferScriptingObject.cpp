/*
 * Runs a script object's fields through the command queue that fits the kind of transfer. Each
 * public overload forwards to one template, whose transfer type selects the queue's signature. The
 * queue comes from the script cache if it has one; otherwise it is built on the spot, which needs
 * a thread attached to the script runtime. The commands then run in order on the instance.
 */
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferScriptingObject.h"

#include <type_traits>

#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/CachedSerializationData.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommandQueueBuilder.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
template<class TransferFunction>
void TransferScriptingObjectImpl(TransferFunction& transfer, ScriptingObject* instance, ScriptingClass* klass,
                                 BrannocScriptCache* scriptCache)
{
    if (klass == nullptr)
        return;
    // Only the type tree can be built from the class alone; the other transfers need an object to
    // read from or write to, and do nothing without one.
    if (instance == nullptr && !std::is_same<TransferFunction, ProxyTransfer>::value)
        return;
    const TransferRequestSignature signature = TransferRequestSignatureOf<TransferFunction>::kValue;
    bool depthErrorReported = false;
    // The lookup also reports through depthErrorReported whether the depth error was already
    // logged. The flag is passed on to the builder below, so that the same error is not logged
    // twice.
    const SerializationCommandQueue* commands = FindCommandsInCache(scriptCache, signature, depthErrorReported);
    // Without a cache, and for the byte-swapping read, the queue is built for this call.
    SerializationCommandQueueBuilder builder;
    if (commands == nullptr)
    {
        // The check guards only the building of a queue, so a cached queue is run without it. On
        // failure the function returns before any field is transferred.
        if (scripting_thread_current() == nullptr)
        {
            const char* name = scripting_class_get_name(klass);
            ErrorString(Format("The fields of script class %s cannot be transferred on a thread that is not attached "
                               "to the script runtime.",
                               name != nullptr ? name : "(unknown)")
                            .c_str());
            return;
        }
        builder.depthErrorReported = depthErrorReported;
        BuildSerializationCommandQueue(klass, signature, builder);
        // The pointer refers to the local builder's own vector, which is why the builder is
        // declared outside this block: it has to live until the commands have run.
        commands = &builder.commands;
    }
    // The leading true marks a whole script object, as opposed to struct data lying inside another
    // object.
    GeneralBrannocObject object = {true, instance, klass};
    ExecuteSerializationCommands(*commands, transfer, object);
}
}

void TransferScriptingObject(StreamedBinaryRead<false>& transfer, ScriptingObject* instance, ScriptingClass* klass,
                             BrannocScriptCache* scriptCache)
{
    TransferScriptingObjectImpl(transfer, instance, klass, scriptCache);
}

// This kind gets no queue from the cache, so each call builds one and needs an attached thread
// even when a cache is given.
void TransferScriptingObject(StreamedBinaryRead<true>& transfer, ScriptingObject* instance, ScriptingClass* klass,
                             BrannocScriptCache* scriptCache)
{
    TransferScriptingObjectImpl(transfer, instance, klass, scriptCache);
}

// Writing can change the instance: null class elements in arrays of nested objects are replaced by
// new objects on the way.
void TransferScriptingObject(StreamedBinaryWrite<false>& transfer, ScriptingObject* instance, ScriptingClass* klass,
                             BrannocScriptCache* scriptCache)
{
    TransferScriptingObjectImpl(transfer, instance, klass, scriptCache);
}

void TransferScriptingObject(SafeBinaryRead& transfer, ScriptingObject* instance, ScriptingClass* klass,
                             BrannocScriptCache* scriptCache)
{
    TransferScriptingObjectImpl(transfer, instance, klass, scriptCache);
}

// With a null instance, nested class fields are described from temporary objects that are stored
// nowhere.
void TransferScriptingObject(ProxyTransfer& transfer, ScriptingObject* instance, ScriptingClass* klass,
                             BrannocScriptCache* scriptCache)
{
    TransferScriptingObjectImpl(transfer, instance, klass, scriptCache);
}

void TransferScriptingObject(RemapPPtrTransfer& transfer, ScriptingObject* instance, ScriptingClass* klass,
                             BrannocScriptCache* scriptCache)
{
    TransferScriptingObjectImpl(transfer, instance, klass, scriptCache);
}
