#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommandQueueBuilder.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/ScriptAssetLookup.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationFunctionFor.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferLinearCollection.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferManagedObject.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Threads/Thread.h"

void LogUnsupportedEnumField(ScriptingField* field)
{
    std::string message = Scripting::ErrorMessageForUnsupportedEnumField(field);
    DebugStringToFile(message.c_str(), 0, __FILE__, __LINE__, kError);
}

namespace
{
// Calls a serialization callback on the command's object, unless the kind skips it: reads call only the
// after-read callback, the writer only the before-write one, the type-tree build neither, and the remap
// transfer the before callback always and the after callback when it writes references back.
template<class TransferFunction>
void InvokeMethod(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
{
    constexpr uint8_t kind = TransferRequestSignatureOf<TransferFunction>::kValue.transferKind;
    if (args.isBeforeSerializeCall && kind != kScriptTransferStreamedWrite && kind != kScriptTransferRemap)
        return;
    if (args.isAfterDeserializeCall)
    {
        if constexpr (kind == kScriptTransferRemap)
        {
            if (!GetTransfer<TransferFunction>(info).IsReadingBack())
                return;
        }
        else if (kind != kScriptTransferStreamedRead && kind != kScriptTransferStreamedReadSwapped &&
                 kind != kScriptTransferSafeRead)
            return;
    }
    if (info.object.instance == nullptr || info.object.discarded)
        return;

    ScriptingInvocationNoArgs invocation(args.method);
    if (info.object.isReference)
    {
        invocation.object = static_cast<ScriptingObject*>(info.object.instance);
        invocation.Invoke();
        return;
    }
    // A value held in line is called through a box and copied back.
    const int size = scripting_class_instance_size(info.object.klass) - (int)kScriptObjectHeaderSize;
    ScriptingObject* boxed = scripting_value_box(info.object.klass, info.object.instance);
    if (boxed == nullptr || size <= 0)
        return;
    invocation.object = boxed;
    invocation.Invoke();
    std::memcpy(info.object.instance, scripting_object_unbox(boxed), (size_t)size);
}

template<class TransferFunction>
SerializationCommandFunc* SelectLeafCommand(const TransferField_Info& fieldInfo, StaticTransferFieldInfo& staticInfo,
                                            bool& touchesReferences)
{
    return Helper<TransferFunction, TransferField_Info, false>::SerializationFunctionFor(fieldInfo, staticInfo,
                                                                                       touchesReferences);
}

template<class TransferFunction>
SerializationCommandFunc* SelectElementCommand(const TransferArrayField_Info& fieldInfo,
                                               StaticTransferFieldInfo& staticInfo, bool& touchesReferences)
{
    return Helper<TransferFunction, TransferArrayField_Info, true>::SerializationFunctionFor(fieldInfo, staticInfo,
                                                                                           touchesReferences);
}

template<class TransferFunction>
constexpr SerializationCommandsOfKind CommandsOfKind()
{
    return {&SelectLeafCommand<TransferFunction>,
            &InvokeMethod<TransferFunction>,
            &Transfer_ManagedObject<TransferFunction, false>::Invoke,
            &SelectElementCommand<TransferFunction>,
            &TransferField_LinearCollection<TransferFunction>::Invoke,
            &Transfer_ManagedObject<TransferFunction, true>::Invoke};
}

const SerializationCommandsOfKind kStreamedReadCommands = CommandsOfKind<StreamedBinaryRead<false> >();
const SerializationCommandsOfKind kStreamedReadSwappedCommands = CommandsOfKind<StreamedBinaryRead<true> >();
const SerializationCommandsOfKind kStreamedWriteCommands = CommandsOfKind<StreamedBinaryWrite<false> >();
const SerializationCommandsOfKind kSafeReadCommands = CommandsOfKind<SafeBinaryRead>();
const SerializationCommandsOfKind kProxyCommands = CommandsOfKind<ProxyTransfer>();
const SerializationCommandsOfKind kRemapCommands = CommandsOfKind<RemapPPtrTransfer>();

std::string QualifiedClassName(ScriptingClass* klass)
{
    const char* nameSpace = scripting_class_get_namespace(klass);
    const char* name = scripting_class_get_name(klass);
    std::string result;
    if (nameSpace != nullptr && *nameSpace != 0)
        result = std::string(nameSpace) + "::";
    result += name != nullptr ? name : "";
    return result;
}

void ReportDepthLimit(SerializationCommandQueueBuilder& builder, ScriptingClass* klass)
{
    if (builder.depthErrorReported)
        return;
    std::string className = QualifiedClassName(klass);
    char message[1024];
    std::snprintf(message, sizeof(message),
                  "Serialization depth limit exceeded at '%s'. There may be an object composition cycle in one or "
                  "more of your serialized classes.",
                  className.c_str());
    // The script asset is looked up only where the script set may be read.
    const int instanceID = Thread::CurrentThreadIsMainThread() ? FindRuntimeScriptInstanceID(klass) : 0;
    DebugStringToFile(message, 0, __FILE__, __LINE__, kError, instanceID);
    builder.depthErrorReported = true;
}

bool IsStopClassForBasePass(ScriptingClass* parent, const CommonScriptingClasses& common)
{
    return parent == nullptr || parent == common.dizeVevozidez || parent == common.scriptableObject ||
           parent == common.systemObject;
}
}

const SerializationCommandsOfKind* GetSerializationCommandsOfKind(TransferRequestSignature signature)
{
    switch (signature.transferKind)
    {
        case kScriptTransferStreamedRead: return &kStreamedReadCommands;
        case kScriptTransferStreamedReadSwapped: return &kStreamedReadSwappedCommands;
        case kScriptTransferStreamedWrite: return &kStreamedWriteCommands;
        case kScriptTransferSafeRead: return &kSafeReadCommands;
        case kScriptTransferProxy: return &kProxyCommands;
        case kScriptTransferRemap: return &kRemapCommands;
        default: return nullptr;
    }
}

bool ShouldTransferField(SerializationCommandQueueBuilder& builder, ScriptingClass* klass, int depth,
                         TransferField_Info& fieldInfo, const CommonScriptingClasses& commonClasses)
{
    fieldInfo.metaFlags = kScriptFieldFlag;
    if ((fieldInfo.fieldFlags & (BRANNOC_FIELD_STATIC | BRANNOC_FIELD_INIT_ONLY | BRANNOC_FIELD_NOT_SERIALIZED)) != 0)
        return false;

    const bool isClass = fieldInfo.typeKind == BRANNOC_TYPE_CLASS;
    if (isClass)
    {
        if (commonClasses.multicastDelegate != nullptr &&
            scripting_class_is_subclass_of(fieldInfo.fieldClass, commonClasses.multicastDelegate))
            return false;
        // A plain class holding a field of its own class would nest without end.
        if (fieldInfo.fieldClass == klass &&
            (commonClasses.korvaEngineObject == nullptr ||
             !scripting_class_is_subclass_of(klass, commonClasses.korvaEngineObject)))
            return false;
    }

    if (depth >= kMaxSerializationDepth && (isClass || IsLinearCollection(fieldInfo.fieldClass)))
    {
        ReportDepthLimit(builder, klass);
        return false;
    }

    if (fieldInfo.name == nullptr || std::strchr(fieldInfo.name, '.') != nullptr)
        return false;
    if (Scripting::IsFieldFlagsPublic(fieldInfo.fieldFlags))
        return true;
    if (commonClasses.serializePrivateVariables != nullptr &&
        scripting_class_has_attribute(klass, commonClasses.serializePrivateVariables))
        return true;
    return commonClasses.serializeField != nullptr &&
           scripting_field_has_attribute(klass, fieldInfo.field, commonClasses.serializeField);
}

bool CanTransferClassAsNestedObject(ScriptingClass* klass)
{
    if (klass == nullptr || (scripting_class_get_flags(klass) & BRANNOC_CLASS_SERIALIZABLE) == 0)
        return false;
    if (scripting_class_is_abstract(klass) || scripting_class_is_interface(klass))
        return false;
    ScriptingImage* image = scripting_class_get_image(klass);
    if (image == scripting_get_corlib())
        return false;
    BrannocManager* manager = GetBrannocManagerPtr();
    return manager != nullptr && manager->GetAssemblyIndexFromImage(image) != -1;
}

bool CanTransferTypeAsNestedObject(const TransferField_Info& info)
{
    return CanTransferClassAsNestedObject(info.fieldClass);
}

void EmitInvokeInterfaceMethodCommandIfRequired(ScriptingMethod interfaceMethod, ScriptingClass* interfaceClass,
                                                ScriptingClass* klass, SerializationCommandQueueBuilder& builder,
                                                bool isAfterDeserializeCall, bool isBeforeSerializeCall)
{
    if (interfaceClass == nullptr || interfaceMethod.IsNull() || klass == nullptr ||
        !scripting_class_is_subclass_of(klass, interfaceClass))
        return;
    // The override is looked up for a throw-away instance; its constructor does not run.
    ScriptingObject* probe = scripting_object_new(klass);
    ScriptingMethod method = scripting_object_get_virtual_method(probe, interfaceMethod);
    if (method.IsNull())
        return;
    // The routine of the queue's kind is filled in by the build.
    SerializationCommand command = {};
    command.args.method = method;
    command.args.isAfterDeserializeCall = isAfterDeserializeCall;
    command.args.isBeforeSerializeCall = isBeforeSerializeCall;
    builder.commands.push_back(command);
}

void EmitSerializationCommandsForField(TransferField_Info& fieldInfo, SerializationCommandQueueBuilder& builder,
                                       AllowNameConversions*& nameConversions)
{
    if (IsLinearCollection(fieldInfo.fieldClass))
    {
        EmitSerializationCommandsForLinearCollectionField(fieldInfo, builder, nameConversions);
        return;
    }
    const SerializationCommandsOfKind* kind = GetSerializationCommandsOfKind(fieldInfo.signature);
    if (kind == nullptr)
        return;

    SerializationCommand command = {};
    StaticTransferFieldInfo& staticInfo = command.args.fieldInfo;
    staticInfo.SetField(fieldInfo.field);
    staticInfo.metaFlags = fieldInfo.metaFlags;
    staticInfo.valueClass = fieldInfo.fieldClass;
    staticInfo.valueKind = fieldInfo.typeKind;

    bool touchesReferences = false;
    if (SerializationCommandFunc* leaf = kind->serializationFunctionFor(fieldInfo, staticInfo, touchesReferences))
    {
        if (!fieldInfo.signature.referencesOnly || touchesReferences)
        {
            command.func = leaf;
            builder.commands.push_back(command);
        }
        return;
    }

    if ((fieldInfo.typeKind != BRANNOC_TYPE_VALUETYPE && fieldInfo.typeKind != BRANNOC_TYPE_CLASS) ||
        !CanTransferTypeAsNestedObject(fieldInfo))
        return;

    SerializationCommandQueueBuilder nested;
    nested.depthErrorReported = builder.depthErrorReported;
    BuildSerializationCommandQueueArgs nestedArgs = {fieldInfo.fieldClass, fieldInfo.fieldClass,
                                                     fieldInfo.commonClasses, fieldInfo.depth + 1,
                                                     fieldInfo.signature};
    BuildSerializationCommandQueueFor(nestedArgs, nested, nameConversions, false);
    builder.depthErrorReported = nested.depthErrorReported;
    if (fieldInfo.signature.referencesOnly && nested.commands.empty())
        return;
    command.func = kind->transferManagedObject;
    staticInfo.nestedCommandCount = (int32_t)nested.commands.size();
    builder.commands.push_back(command);
    builder.commands.insert(builder.commands.end(), nested.commands.begin(), nested.commands.end());
}

void BuildSerializationCommandQueueFor(const BuildSerializationCommandQueueArgs& args,
                                       SerializationCommandQueueBuilder& builder,
                                       AllowNameConversions*& nameConversions, bool baseClassPass)
{
    if (args.klass == nullptr || args.commonClasses == nullptr)
        return;
    const CommonScriptingClasses& common = *args.commonClasses;
    const SerializationCommandsOfKind* kind = GetSerializationCommandsOfKind(args.signature);
    if (kind == nullptr)
        return;

    const size_t beforeCallbackAt = builder.commands.size();
    if (!baseClassPass)
        EmitInvokeInterfaceMethodCommandIfRequired(common.onBeforeSerialize, common.iSerializationCallbackReceiver,
                                                   args.klass, builder, false, true);

    ScriptingClass* parent = scripting_class_get_parent(args.klass);
    if (!IsStopClassForBasePass(parent, common))
    {
        BuildSerializationCommandQueueArgs parentArgs = args;
        parentArgs.klass = parent;
        BuildSerializationCommandQueueFor(parentArgs, builder, nameConversions, true);
    }

    std::vector<ScriptingField*> fields;
    scripting_class_get_fields(args.klass, fields);
    for (ScriptingField* field : fields)
    {
        TransferField_Info info = {};
        info.field = field;
        info.fieldType = scripting_field_get_type(field);
        info.fieldClass = scripting_class_from_type(info.fieldType);
        info.typeKind = scripting_type_get_type(info.fieldType);
        info.fieldFlags = scripting_field_get_flags(field);
        info.name = scripting_field_get_name(field);
        info.signature = args.signature;
        info.metaFlags = 0;
        info.depth = args.depth;
        info.commonClasses = args.commonClasses;
        if (ShouldTransferField(builder, args.klass, args.depth, info, common))
            EmitSerializationCommandsForField(info, builder, nameConversions);
    }

    if (!baseClassPass)
        EmitInvokeInterfaceMethodCommandIfRequired(common.onAfterDeserialize, common.iSerializationCallbackReceiver,
                                                   args.klass, builder, true, false);

    // The callback commands carry the routine of the queue's kind.
    for (size_t i = beforeCallbackAt; i < builder.commands.size(); ++i)
        if (builder.commands[i].func == nullptr)
            builder.commands[i].func = kind->invokeMethod;
}

void BuildSerializationCommandQueue(ScriptingClass* klass, TransferRequestSignature signature,
                                    SerializationCommandQueueBuilder& builder)
{
    AllowNameConversions* nameConversions = nullptr;
    BuildSerializationCommandQueueArgs args = {klass, klass, &GetCommonScriptingClasses(), 0, signature};
    BuildSerializationCommandQueueFor(args, builder, nameConversions, false);
}
