/*
 * Builds the queue commands for array and list fields. The field's array command is prepared
 * first, and the signature's table is asked for a function that moves the element type directly.
 * Without one, struct and class elements go on to the second emitter, which builds a queue for the
 * element class and appends it right behind the array command. At run time the array command takes
 * those followers back by count, so their order and number must match what is recorded here.
 */
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferLinearCollection.h"

#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"

bool IsLinearCollection(ScriptingClass* klass)
{
    if (klass == nullptr)
        return false;
    if (scripting_type_get_type(scripting_class_get_type(klass)) == BRANNOC_TYPE_SZARRAY)
        return true;
    return Scripting::IsSystemCollectionsGenericList(klass);
}

void EmitSerializationCommandsForLinearCollectionField(TransferField_Info& fieldInfo,
                                                       SerializationCommandQueueBuilder& builder,
                                                       AllowNameConversions*& nameConversions)
{
    const SerializationCommandsOfKind* kind = GetSerializationCommandsOfKind(fieldInfo.signature);
    // A signature without a command table emits nothing, so the field does not appear in that
    // queue at all.
    if (kind == nullptr)
        return;
    // Only the element class is wanted here: no instance.
    const GeneralBrannocObject noInstance = {true, nullptr, nullptr};
    LinearCollectionField collection(noInstance, fieldInfo.field);

    TransferArrayField_Info arrayInfo;
    // The assignment fills only the shared base part. Depth and the two element members have to be
    // set afterwards, or the copy would overwrite the depth.
    static_cast<TransferField_Info&>(arrayInfo) = fieldInfo;
    arrayInfo.depth = fieldInfo.depth + 1;
    arrayInfo.elementClass = collection.GetElementClass();
    arrayInfo.elementKind =
        arrayInfo.elementClass != nullptr ? scripting_type_get_type(scripting_class_get_type(arrayInfo.elementClass))
                                          : 0;

    SerializationCommand command = {};
    command.func = kind->transferLinearCollection;
    StaticTransferFieldInfo& staticInfo = command.args.fieldInfo;
    staticInfo.SetField(fieldInfo.field);
    staticInfo.metaFlags = fieldInfo.metaFlags;
    staticInfo.valueClass = arrayInfo.elementClass;
    staticInfo.valueKind = arrayInfo.elementKind;

    bool touchesReferences = false;
    if (SerializationCommandFunc* element = kind->arraySerializationFunctionFor(arrayInfo, staticInfo, touchesReferences))
    {
        // In a references-only queue an array whose elements hold no references, as the lookup
        // reports it, adds no command.
        if (fieldInfo.signature.referencesOnly && !touchesReferences)
            return;
        staticInfo.elementCommand = element;
        builder.commands.push_back(command);
        return;
    }
    // Other element kinds without a function of their own emit nothing: an element that is itself
    // an array has kind BRANNOC_TYPE_SZARRAY and ends here.
    if (arrayInfo.elementKind == BRANNOC_TYPE_VALUETYPE || arrayInfo.elementKind == BRANNOC_TYPE_CLASS)
        EmitSerializationCommandsForLinearCollectionOfManagedOjbectsField(arrayInfo, command, builder,
                                                                          nameConversions);
}

void EmitSerializationCommandsForLinearCollectionOfManagedOjbectsField(TransferArrayField_Info& fieldInfo,
                                                                       SerializationCommand& arrayCommand,
                                                                       SerializationCommandQueueBuilder& builder,
                                                                       AllowNameConversions*& nameConversions)
{
    if (!CanTransferClassAsNestedObject(fieldInfo.elementClass))
        return;
    const SerializationCommandsOfKind* kind = GetSerializationCommandsOfKind(fieldInfo.signature);
    SerializationCommandQueueBuilder elementBuilder;
    BuildSerializationCommandQueueArgs args = {fieldInfo.elementClass, fieldInfo.elementClass, fieldInfo.commonClasses,
                                               fieldInfo.depth, fieldInfo.signature};
    BuildSerializationCommandQueueFor(args, elementBuilder, nameConversions, false);
    // Only a references-only queue may drop the array for want of element commands. Elsewhere it
    // is still emitted with a nested count of 0.
    if (fieldInfo.signature.referencesOnly && elementBuilder.commands.empty())
        return;
    StaticTransferFieldInfo& staticInfo = arrayCommand.args.fieldInfo;
    staticInfo.elementCommand = kind->transferManagedObjectArray;
    // The count takes in deeper levels too. An element with one number and one nested struct of
    // two numbers gives 1 + 1 + 2 = 4 commands, and all four belong to this array.
    staticInfo.nestedCommandCount = (int32_t)elementBuilder.commands.size();
    staticInfo.elementTypeName = scripting_class_get_name(fieldInfo.elementClass);
    // The command is copied into the queue, so its nested count and element function must be
    // filled in before this point.
    builder.commands.push_back(arrayCommand);
    builder.commands.insert(builder.commands.end(), elementBuilder.commands.begin(), elementBuilder.commands.end());
}
