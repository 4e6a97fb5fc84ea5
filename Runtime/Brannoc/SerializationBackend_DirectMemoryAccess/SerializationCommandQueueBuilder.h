#pragma once

// Building a script class's command queue for one request signature: which fields take part, in which order, with
// which command, and the serialization callbacks before and after them.
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommands.h"

struct CommonScriptingClasses;
class AllowNameConversions;

// Nesting depth at which class-typed fields and collections are refused (composition cycles end there).
const int kMaxSerializationDepth = 8;

// The builder's working record of one field.
struct TransferField_Info
{
    ScriptingField* field;
    ScriptingClass* fieldClass;
    ScriptingType* fieldType;
    int typeKind;
    uint32_t fieldFlags;
    const char* name;
    TransferRequestSignature signature;
    uint32_t metaFlags;
    // Nesting depth of the class being walked; 0 for the top object's class.
    int depth;
    const CommonScriptingClasses* commonClasses;
};

struct SerializationCommandQueueBuilder
{
    SerializationCommandQueue commands;
    // The depth-limit error was already logged during this build.
    bool depthErrorReported = false;
};

struct BuildSerializationCommandQueueArgs
{
    // The class whose own fields are walked; it moves to the parents in the base-class passes.
    ScriptingClass* klass;
    // The class the queue is for.
    ScriptingClass* queueClass;
    const CommonScriptingClasses* commonClasses;
    int depth;
    TransferRequestSignature signature;
};

void BuildSerializationCommandQueueFor(const BuildSerializationCommandQueueArgs& args,
                                       SerializationCommandQueueBuilder& builder,
                                       AllowNameConversions*& nameConversions, bool baseClassPass);
void EmitSerializationCommandsForField(TransferField_Info& fieldInfo, SerializationCommandQueueBuilder& builder,
                                       AllowNameConversions*& nameConversions);
bool ShouldTransferField(SerializationCommandQueueBuilder& builder, ScriptingClass* klass, int depth,
                         TransferField_Info& fieldInfo, const CommonScriptingClasses& commonClasses);
bool CanTransferTypeAsNestedObject(const TransferField_Info& info);
// The serializable class judged as a nested object on its own (for an array: the element class).
bool CanTransferClassAsNestedObject(ScriptingClass* klass);
void EmitInvokeInterfaceMethodCommandIfRequired(ScriptingMethod interfaceMethod, ScriptingClass* interfaceClass,
                                                ScriptingClass* klass, SerializationCommandQueueBuilder& builder,
                                                bool isAfterDeserializeCall, bool isBeforeSerializeCall);

// Builds the queue of klass for the signature (depth 0, callbacks included) into builder.
void BuildSerializationCommandQueue(ScriptingClass* klass, TransferRequestSignature signature,
                                    SerializationCommandQueueBuilder& builder);

// The selection of a command for a field is the same for every kind; these hooks give the kind's routines.
struct SerializationCommandsOfKind
{
    SerializationCommandFunc* (*serializationFunctionFor)(const TransferField_Info& fieldInfo,
                                                          StaticTransferFieldInfo& staticInfo,
                                                          bool& touchesReferences);
    SerializationCommandFunc* invokeMethod;
    SerializationCommandFunc* transferManagedObject;
    // Arrays and lists: the element selection (on the element class and kind), the array command and the element
    // command of arrays of nested objects.
    SerializationCommandFunc* (*arraySerializationFunctionFor)(const struct TransferArrayField_Info& fieldInfo,
                                                               StaticTransferFieldInfo& staticInfo,
                                                               bool& touchesReferences);
    SerializationCommandFunc* transferLinearCollection;
    SerializationCommandFunc* transferManagedObjectArray;
};
// Null for a kind that does not exist.
const SerializationCommandsOfKind* GetSerializationCommandsOfKind(TransferRequestSignature signature);
