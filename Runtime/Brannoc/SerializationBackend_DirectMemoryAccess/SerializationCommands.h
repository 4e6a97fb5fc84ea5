#pragma once

// Script-field serialization runs a flat queue of commands over a script object: each command is a routine plus a
// fixed argument record and moves one field (or calls one serialization callback) through one transfer kind. The
// commands address fields directly: the object's address plus the field's offset as the runtime reports it.
#include <cstddef>
#include <cstdint>

#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/dynamic_array.h"

template<bool kSwapEndian>
class StreamedBinaryRead;
template<bool kSwapEndian>
class StreamedBinaryWrite;
class SafeBinaryRead;
class ProxyTransfer;
class RemapPPtrTransfer;

// Transfer kind codes of the request signature; 4 is not used.
enum ScriptTransferKind : uint8_t
{
    kScriptTransferStreamedRead = 1,
    kScriptTransferStreamedReadSwapped = 2,
    kScriptTransferStreamedWrite = 3,
    kScriptTransferSafeRead = 5,
    kScriptTransferProxy = 6,
    kScriptTransferRemap = 7
};

// What a transfer asks of a class's queue: its kind, and whether only commands that can reach engine-object
// references are wanted.
struct TransferRequestSignature
{
    uint8_t transferKind;
    bool referencesOnly;

    bool operator==(const TransferRequestSignature& other) const
    {
        return transferKind == other.transferKind && referencesOnly == other.referencesOnly;
    }
};

template<class TransferFunction>
struct TransferRequestSignatureOf;
template<>
struct TransferRequestSignatureOf<StreamedBinaryRead<false> >
{
    static constexpr TransferRequestSignature kValue = {kScriptTransferStreamedRead, false};
};
template<>
struct TransferRequestSignatureOf<StreamedBinaryRead<true> >
{
    static constexpr TransferRequestSignature kValue = {kScriptTransferStreamedReadSwapped, false};
};
template<>
struct TransferRequestSignatureOf<StreamedBinaryWrite<false> >
{
    static constexpr TransferRequestSignature kValue = {kScriptTransferStreamedWrite, false};
};
template<>
struct TransferRequestSignatureOf<SafeBinaryRead>
{
    static constexpr TransferRequestSignature kValue = {kScriptTransferSafeRead, false};
};
template<>
struct TransferRequestSignatureOf<ProxyTransfer>
{
    static constexpr TransferRequestSignature kValue = {kScriptTransferProxy, false};
};
template<>
struct TransferRequestSignatureOf<RemapPPtrTransfer>
{
    static constexpr TransferRequestSignature kValue = {kScriptTransferRemap, true};
};

struct SerializationCommandArguments;
struct RuntimeSerializationCommandInfo;
typedef void SerializationCommandFunc(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info);

// The fixed argument record of a command. Never stored: only its field order is kept.
struct StaticTransferFieldInfo
{
    ScriptingField* field;
    const char* name;
    // The name of the field's declared class, without namespace.
    const char* typeName;
    ScriptingClass* fieldClass;
    int32_t typeKind;
    // As the runtime reports it: counted from the start of a boxed object, header included.
    int32_t offset;
    uint32_t metaFlags;
    // The class of the value the command moves: the field's class, or an array's element class.
    ScriptingClass* valueClass;
    int32_t valueKind;
    // Arrays of nested objects only: the element class's name.
    const char* elementTypeName;
    // Array commands only: the element command they call.
    SerializationCommandFunc* elementCommand;
    // Nested-object command only: how many of the following commands belong to the nested object.
    int32_t nestedCommandCount;

    // Fills field, name, typeName, fieldClass, typeKind and offset from the runtime; clears the rest.
    void SetField(ScriptingField* scriptingField);
};

struct SerializationCommandArguments
{
    StaticTransferFieldInfo fieldInfo;
    // The callback-invocation command only.
    ScriptingMethod method;
    bool isBeforeSerializeCall;
    bool isAfterDeserializeCall;
};

struct SerializationCommand
{
    SerializationCommandFunc* func;
    SerializationCommandArguments args;
};

typedef dynamic_array<SerializationCommand> SerializationCommandQueue;

// The object a queue runs over. A reference is a script object whose fields lie at the reported offsets; otherwise
// instance points at the raw data of a value held in line (in another object or an array), whose fields lie at
// the reported offsets less the runtime's header size.
struct GeneralBrannocObject
{
    bool isReference;
    void* instance;
    ScriptingClass* klass;
    // A native stand-in for an object the runtime could not make: its stored values are read into it and
    // dropped, and no script method is called on it.
    bool discarded = false;
};

// A script array and its length (-1 for a null array).
struct ArrayInfo
{
    ScriptingArray* array;
    int32_t length;
};

// The commands still to run: a command that owns the commands behind it takes them by moving next past them.
struct SerializationCommandProvider
{
    const SerializationCommand* begin;
    const SerializationCommand* next;
    const SerializationCommand* end;
    size_t remaining;

    // Hands out the next count commands as a provider of their own and skips them here.
    SerializationCommandProvider TakeNested(int32_t count);
};

// What every command receives besides its arguments. transfer is the transfer object of the command's kind.
struct RuntimeSerializationCommandInfo
{
    GeneralBrannocObject object;
    SerializationCommandProvider* provider;
    void* transfer;
    ArrayInfo* arrayInfo;
};

// A nested object as the transfer sees it.
struct ManagedObjectTransferer
{
    SerializationCommandProvider provider;
    GeneralBrannocObject object;
};

// Address of the field the arguments describe in the object.
inline char* ScriptFieldAddress(const StaticTransferFieldInfo& info, const GeneralBrannocObject& object)
{
    char* address = static_cast<char*>(object.instance) + info.offset;
    return object.isReference ? address : address - kScriptInlineValueOffsetAdjust;
}

template<class TransferFunction>
TransferFunction& GetTransfer(RuntimeSerializationCommandInfo& info)
{
    return *static_cast<TransferFunction*>(info.transfer);
}

// Runs the whole queue, or the provider's commands from next to end, over the object.
void ExecuteSerializationCommands(const SerializationCommandQueue& commands, void* transfer,
                                  const GeneralBrannocObject& object);
void ExecuteSerializationCommands(SerializationCommandProvider& provider, void* transfer,
                                  const GeneralBrannocObject& object);

template<class TransferFunction>
void ExecuteSerializationCommands(const SerializationCommandQueue& commands, TransferFunction& transfer,
                                  const GeneralBrannocObject& object)
{
    ExecuteSerializationCommands(commands, static_cast<void*>(&transfer), object);
}

template<class TransferFunction>
void ExecuteSerializationCommands(SerializationCommandProvider& provider, TransferFunction& transfer,
                                  const GeneralBrannocObject& object)
{
    ExecuteSerializationCommands(provider, static_cast<void*>(&transfer), object);
}
