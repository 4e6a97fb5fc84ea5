#pragma once

// Script fields holding GUIStyle, RectOffset, Gradient and AnimationCurve wrappers: each wrapper owns a native
// value (its m_Ptr), and the field is stored as that value's own serialized form.
#include <type_traits>

#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferArrayElements.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Gradient.h"

// Calls "InternalOnAfterDeserialize" on a style wrapper after its value was read; other wrappers have no callback.
void ClassSpecificAfterDeserializeCallback(ScriptingObject* wrapper);

template<class TransferFunction, class T, bool isArray>
struct Transfer_SimpleNativeClass;

template<>
struct IsSimpleNativeClass<GUIStyle> : std::true_type
{
};
template<>
struct IsSimpleNativeClass<RectOffset> : std::true_type
{
};
template<>
struct IsSimpleNativeClass<GradientNEW> : std::true_type
{
};
template<>
struct IsSimpleNativeClass<AnimationCurveTpl<float> > : std::true_type
{
};

// Styles get their callback once per element, in index order, after the whole array is filled.
template<>
struct NativeElementCallbacks<GUIStyle>
{
    static void AfterFilling(const ArrayInfo& info)
    {
        for (int32_t i = 0; i < info.length; ++i)
            ClassSpecificAfterDeserializeCallback(*Scripting::GetScriptingArrayObjectElementImpl(info.array, (size_t)i));
    }
};

namespace ScriptSerialization
{
template<class T>
void AfterDeserialize(ScriptingObject* wrapper)
{
    if constexpr (std::is_same<T, GUIStyle>::value)
        ClassSpecificAfterDeserializeCallback(wrapper);
}
}

template<class TransferFunction, class T>
struct Transfer_SimpleNativeClass<TransferFunction, T, false>
{
    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        using namespace ScriptSerialization;
        TransferFunction& transfer = GetTransfer<TransferFunction>(info);
        const StaticTransferFieldInfo& field = args.fieldInfo;
        Converter_SimpleNativeClass<T> converter(field.valueClass);
        T value;
        if constexpr (std::is_same<TransferFunction, ProxyTransfer>::value)
        {
            transfer.BeginTransfer(field.name, T::GetTypeString(), reinterpret_cast<char*>(&value),
                                   (TransferMetaFlags)field.metaFlags);
            value.Transfer(transfer);
            transfer.EndTransfer();
        }
        else
        {
            ScriptingObject** slot = reinterpret_cast<ScriptingObject**>(ScriptFieldAddress(field, info.object));
            if constexpr (IsStreamedRead<TransferFunction>())
            {
                value.Transfer(transfer);
                converter.NativeToScripting(value, *slot);
                AfterDeserialize<T>(*slot);
            }
            else if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
            {
                ConversionFunction* conversion = nullptr;
                const int found = transfer.BeginTransfer(field.name, T::GetTypeString(), &conversion, false);
                if (found == SafeBinaryRead::kNotFound)
                    return;
                if (found > 0)
                    value.Transfer(transfer);
                else if (conversion != nullptr)
                    conversion(&value, transfer);
                transfer.EndTransfer();
                if (!transfer.DidReadLastProperty())
                    return;
                converter.NativeToScripting(value, *slot);
                AfterDeserialize<T>(*slot);
            }
            else if constexpr (std::is_same<TransferFunction, RemapPPtrTransfer>::value)
            {
                // Without read-back the references are only shown to the generator and the field is untouched.
                ScriptingObject* wrapper = *slot;
                converter.ScriptingToNative(wrapper, value);
                transfer.Transfer(value, field.name, (TransferMetaFlags)field.metaFlags);
                if (!transfer.IsReadingBack())
                    return;
                converter.NativeToScripting(value, wrapper);
                *slot = wrapper;
                AfterDeserialize<T>(wrapper);
            }
            else
            {
                // A null field writes a default value and stays null.
                ScriptingObject* wrapper = *slot;
                converter.ScriptingToNative(wrapper, value);
                value.Transfer(transfer);
            }
        }
    }
};

template<class TransferFunction, class T>
struct Transfer_SimpleNativeClass<TransferFunction, T, true>
{
    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        ScriptSerialization::TransferNativeArray<TransferFunction, T, false>(args, info);
    }
};
