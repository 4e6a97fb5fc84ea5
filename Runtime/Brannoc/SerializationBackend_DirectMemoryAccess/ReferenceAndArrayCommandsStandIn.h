#pragma once

// Stand-in until the commands for references, nested objects, arrays and lists are built: no class is a linear
// collection, and the nested-object command only takes its nested commands off the running queue, so that queue
// shapes and the depth limit hold already. Same names and signatures as the real ones.
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommandQueueBuilder.h"

inline bool IsLinearCollection(ScriptingClass*)
{
    return false;
}

inline void EmitSerializationCommandsForLinearCollectionField(TransferField_Info&, SerializationCommandQueueBuilder&,
                                                              AllowNameConversions*&)
{
}

template<class TransferFunction, bool isArray>
struct Transfer_ManagedObject;

template<class TransferFunction>
struct Transfer_ManagedObject<TransferFunction, false>
{
    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        info.provider->TakeNested(args.fieldInfo.nestedCommandCount);
    }
};
