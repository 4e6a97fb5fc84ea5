#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/NestedObjectTransfer.h"

#include <cstdio>
#include <cstring>

#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/NativeBuffer.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"

const char* const kGenericBrannocTypeName = "Generic Brannoc";

namespace
{
const char* NestedTypeName(const ManagedObjectTransferer& transferer)
{
    const char* name = transferer.object.klass != nullptr ? scripting_class_get_name(transferer.object.klass) : nullptr;
    return name != nullptr ? name : kGenericBrannocTypeName;
}
}

const char* CalculateBrannocPPtrTypeString(char* buffer, ScriptingClass* klass)
{
    const char* name = scripting_class_get_name(klass);
    std::snprintf(buffer, kBrannocPPtrTypeStringBufferSize, "PPtr<$%s>", name != nullptr ? name : "");
    // A cut name still ends the type name.
    const size_t length = std::strlen(buffer);
    if (length == kBrannocPPtrTypeStringBufferSize - 1 && buffer[length - 1] != '>')
        buffer[length - 1] = '>';
    return buffer;
}

KorvaStr BrannocPPtrTypeString(ScriptingClass* klass)
{
    const char* name = klass != nullptr ? scripting_class_get_name(klass) : nullptr;
    KorvaStr text("PPtr<$");
    text += name != nullptr ? name : "";
    text += ">";
    return text;
}

template<>
void RemapPPtrTransfer::Transfer<BrannocPPtr>(BrannocPPtr& reference, const char* name, TransferMetaFlags metaFlags)
{
    GenerateIDFunctor* generator = GetGenerateIDFunctor();
    if (generator == nullptr)
        return;
    const bool pushed = metaFlags != kNoTransferFlags;
    if (pushed)
        PushMetaFlag(metaFlags);
    const int instanceID = generator->GenerateInstanceID(reference.reference.GetInstanceID(), GetMetaFlags());
    if (IsReadingBack())
        reference.reference.SetInstanceID(instanceID);
    if (pushed)
        PopMetaFlag();
}

template<>
void ProxyTransfer::Transfer<ManagedObjectTransferer>(ManagedObjectTransferer& transferer, const char* name,
                                                      TransferMetaFlags metaFlags)
{
    BeginTransfer(name, NestedTypeName(transferer), reinterpret_cast<char*>(&transferer), metaFlags);
    ExecuteSerializationCommands(transferer.provider, *this, transferer.object);
    EndTransfer();
}

template<>
void SafeBinaryRead::Transfer<ManagedObjectTransferer>(ManagedObjectTransferer& transferer, const char* name,
                                                       TransferMetaFlags)
{
    ConversionFunction* converter = nullptr;
    const int found = BeginTransfer(name, NestedTypeName(transferer), &converter, true);
    if (found == kNotFound)
        return;
    if (found > 0)
        ExecuteSerializationCommands(transferer.provider, *this, transferer.object);
    else if (converter != nullptr)
        converter(&transferer, *this);
    EndTransfer();
}

template<>
void SafeBinaryRead::Transfer<BrannocPPtr>(BrannocPPtr& reference, const char* name, TransferMetaFlags)
{
    const char* typeName = reference.typeStringBuffer != nullptr
                               ? CalculateBrannocPPtrTypeString(reference.typeStringBuffer, reference.klass)
                               : "PPtr<$>";
    ConversionFunction* converter = nullptr;
    const int found = BeginTransfer(name, typeName, &converter, true);
    if (found == kNotFound)
        return;
    if (found > 0)
        reference.reference.Transfer(*this);
    else if (converter != nullptr)
        converter(&reference, *this);
    EndTransfer();
}

GeneralBrannocObject GetOrCreateObjectStoredInField(ScriptingField* field, const GeneralBrannocObject& owner,
                                                    bool store)
{
    GeneralBrannocObject result = {true, nullptr, nullptr};
    if (owner.instance == nullptr || field == nullptr)
        return result;
    StaticTransferFieldInfo info;
    info.SetField(field);
    ScriptingObject** slot = reinterpret_cast<ScriptingObject**>(ScriptFieldAddress(info, owner));
    ScriptingObject* object = *slot;
    if (object == nullptr)
    {
        object = scripting_object_new(info.fieldClass);
        if (object == nullptr)
        {
            ErrorScriptAllocationFailed(info.fieldClass, -1);
            result.klass = info.fieldClass;
            return result;
        }
        Scripting::RuntimeObjectInitLogException(object);
        if (store)
            *slot = object;
    }
    result.instance = object;
    result.klass = info.fieldClass;
    return result;
}
