#pragma once

// Leaf commands for value and string fields: numbers, enums, the engine's math value types, colours, layer masks
// and strings, one instance per transfer kind. Each copies bytes between the field's memory and the transfer; the
// script-side value types have exactly the layout of the engine types named here.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommands.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Runtime/Utilities/BitField.h"

// The layouts the commands copy. The script value types Vector2 … LayerMask must match them exactly.
static_assert(sizeof(Vector2f) == 8 && offsetof(Vector2f, y) == 4, "Vector2f layout");
static_assert(sizeof(Vector3f) == 12 && offsetof(Vector3f, y) == 4 && offsetof(Vector3f, z) == 8, "Vector3f layout");
static_assert(sizeof(Vector4f) == 16 && offsetof(Vector4f, z) == 8 && offsetof(Vector4f, w) == 12, "Vector4f layout");
static_assert(sizeof(Rectf) == 16 && offsetof(Rectf, y) == 4 && offsetof(Rectf, width) == 8 &&
                  offsetof(Rectf, height) == 12,
              "Rectf layout");
static_assert(sizeof(Quaternionf) == 16 && offsetof(Quaternionf, w) == 12, "Quaternionf layout");
static_assert(sizeof(Matrix4x4f) == 64 && offsetof(Matrix4x4f, m_Data) == 0, "Matrix4x4f layout");
static_assert(sizeof(AABB) == 24 && offsetof(AABB, m_Center) == 0 && offsetof(AABB, m_Extent) == 12, "AABB layout");
static_assert(sizeof(ColorRGBAf) == 16 && offsetof(ColorRGBAf, g) == 4 && offsetof(ColorRGBAf, a) == 12,
              "ColorRGBAf layout");
static_assert(sizeof(ColorRGBA32) == 4 && offsetof(ColorRGBA32, r) == 0 && offsetof(ColorRGBA32, g) == 1 &&
                  offsetof(ColorRGBA32, b) == 2 && offsetof(ColorRGBA32, a) == 3,
              "ColorRGBA32 layout");
static_assert(sizeof(BitField) == 4, "BitField layout");

namespace ScriptSerialization
{
enum MemoryLabelIndex
{
#define KORVA_LABEL_INDEX(Name) kLabelIndex##Name,
    KORVA_MEMORY_LABELS(KORVA_LABEL_INDEX)
#undef KORVA_LABEL_INDEX
};
}

// Intermediate native text of a string command, from the temporary allocator.
typedef std::basic_string<char, std::char_traits<char>,
                          stl_allocator<char, ScriptSerialization::kLabelIndexTempAlloc, 16> >
    TempNativeString;

// The values the builtin commands move. Composite values are accepted by the safe reader under any stored type
// name; some carry a node flag of their own in the type tree.
template<class T>
struct BuiltinValueTraits
{
    static constexpr bool kComposite = !std::is_arithmetic<T>::value;
    static constexpr uint32_t kNodeFlags = 0;
};
#define KORVA_COMPACT_BUILTIN(Type)                                      \
    template<>                                                           \
    struct BuiltinValueTraits<Type>                                      \
    {                                                                    \
        static constexpr bool kComposite = true;                         \
        static constexpr uint32_t kNodeFlags = kCompactNodeFlag;         \
    };
KORVA_COMPACT_BUILTIN(Vector2f)
KORVA_COMPACT_BUILTIN(Vector3f)
KORVA_COMPACT_BUILTIN(Vector4f)
KORVA_COMPACT_BUILTIN(Quaternionf)
KORVA_COMPACT_BUILTIN(ColorRGBAf)
#undef KORVA_COMPACT_BUILTIN

namespace ScriptSerialization
{
// One value through each kind.
template<bool kSwap, class T>
void TransferBuiltinValue(StreamedBinaryRead<kSwap>& transfer, T& value)
{
    if constexpr (std::is_same<T, ColorRGBA32>::value)
        transfer.GetCachedReader().Read(value); // the bytes keep their stored order in both byte orders
    else if constexpr (BuiltinValueTraits<T>::kComposite)
        value.Transfer(transfer);
    else
        transfer.TransferBasicData(value);
}

template<class T>
void TransferBuiltinValue(StreamedBinaryWrite<false>& transfer, T& value)
{
    if constexpr (std::is_same<T, ColorRGBA32>::value)
        transfer.GetCachedWriter().Write(value);
    else if constexpr (BuiltinValueTraits<T>::kComposite)
        value.Transfer(transfer);
    else
        transfer.TransferBasicData(value);
}

template<class T>
void TransferBuiltinValue(SafeBinaryRead& transfer, T& value, const StaticTransferFieldInfo& info)
{
    ConversionFunction* converter = nullptr;
    const int found = transfer.BeginTransfer(info.name, SerializeTraits<T>::GetTypeString(), &converter,
                                             BuiltinValueTraits<T>::kComposite);
    if (found == SafeBinaryRead::kNotFound)
        return;
    if (found > 0)
    {
        if constexpr (std::is_same<T, AABB>::value)
        {
            // Either half is accepted under any stored type name.
            Vector3f* halves[2] = {&value.m_Center, &value.m_Extent};
            const char* names[2] = {"m_Center", "m_Extent"};
            for (int i = 0; i < 2; ++i)
            {
                if (transfer.BeginTransfer(names[i], "Vector3f", nullptr, true) == SafeBinaryRead::kNotFound)
                    continue;
                halves[i]->Transfer(transfer);
                transfer.EndTransfer();
            }
        }
        else if constexpr (BuiltinValueTraits<T>::kComposite)
            value.Transfer(transfer);
        else
            transfer.TransferBasicData(value);
    }
    else if (converter != nullptr)
        converter(&value, transfer);
    transfer.EndTransfer();
}

template<class T>
void TransferBuiltinValue(ProxyTransfer& transfer, T& value, const StaticTransferFieldInfo& info)
{
    transfer.BeginTransfer(info.name, SerializeTraits<T>::GetTypeString(), reinterpret_cast<char*>(&value),
                           (TransferMetaFlags)(info.metaFlags | BuiltinValueTraits<T>::kNodeFlags));
    if constexpr (BuiltinValueTraits<T>::kComposite)
        value.Transfer(transfer);
    else
        transfer.TransferBasicData(value);
    transfer.EndTransfer();
}

// The field's value in the object's memory.
template<class T>
T* BuiltinFieldValue(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
{
    return reinterpret_cast<T*>(ScriptFieldAddress(args.fieldInfo, info.object));
}
}

// A value the size of T at the field's address.
template<class TransferFunction, class T, bool isArray>
struct Transfer_Builtin;

template<class TransferFunction, class T>
struct Transfer_Builtin<TransferFunction, T, false>
{
    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        using namespace ScriptSerialization;
        TransferFunction& transfer = GetTransfer<TransferFunction>(info);
        if constexpr (std::is_same<TransferFunction, RemapPPtrTransfer>::value)
            return;
        else if constexpr (std::is_same<TransferFunction, ProxyTransfer>::value)
        {
            // A type tree built without an object describes a default value.
            T standIn{};
            T* value = info.object.instance != nullptr ? BuiltinFieldValue<T>(args, info) : &standIn;
            TransferBuiltinValue(transfer, *value, args.fieldInfo);
        }
        else if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
            TransferBuiltinValue(transfer, *BuiltinFieldValue<T>(args, info), args.fieldInfo);
        else
            TransferBuiltinValue(transfer, *BuiltinFieldValue<T>(args, info));
    }
};

// A 1- or 2-byte value, after which the streamed kinds and the type tree align to 4 bytes.
template<class TransferFunction, class T, bool isArray>
struct Transfer_Builtin_Align;

template<class TransferFunction, class T>
struct Transfer_Builtin_Align<TransferFunction, T, false>
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2, "1- and 2-byte values only");

    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        if constexpr (std::is_same<TransferFunction, RemapPPtrTransfer>::value)
            return;
        else
        {
            Transfer_Builtin<TransferFunction, T, false>::Invoke(args, info);
            if constexpr (!std::is_same<TransferFunction, SafeBinaryRead>::value)
                GetTransfer<TransferFunction>(info).Align();
        }
    }
};

struct Converter_String
{
    // The UTF-8 text of a script string, every byte of it (a null string gives an empty text).
    static void ScriptingToNative(ScriptingString* string, TempNativeString& text);
};

// A string field: int32 byte count, the UTF-8 bytes, padding to 4 bytes.
template<class TransferFunction, bool isArray>
struct Transfer_String;

template<class TransferFunction>
struct Transfer_String<TransferFunction, false>
{
    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        TransferFunction& transfer = GetTransfer<TransferFunction>(info);
        if constexpr (std::is_same<TransferFunction, RemapPPtrTransfer>::value)
            return;
        else if constexpr (std::is_same<TransferFunction, ProxyTransfer>::value)
        {
            char* address = info.object.instance != nullptr ? ScriptFieldAddress(args.fieldInfo, info.object)
                                                            : nullptr;
            transfer.BeginTransfer(args.fieldInfo.name, "string", address, (TransferMetaFlags)args.fieldInfo.metaFlags);
            int32_t size = 0;
            transfer.BeginArrayTransfer("Array", "Array", size, kHideInEditorMask);
            char element = 0;
            transfer.Transfer(element, "data");
            transfer.EndArrayTransfer();
            transfer.Align();
            transfer.EndTransfer();
        }
        else
        {
            ScriptingString** slot = reinterpret_cast<ScriptingString**>(ScriptFieldAddress(args.fieldInfo, info.object));
            TempNativeString text;
            if constexpr (TransferFunction::IsWriting())
            {
                Converter_String::ScriptingToNative(*slot, text);
                transfer.TransferSTLStyleArray(text);
                transfer.Align();
            }
            else if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
            {
                ConversionFunction* converter = nullptr;
                const int found = transfer.BeginTransfer(args.fieldInfo.name, "string", &converter, false);
                if (found == SafeBinaryRead::kNotFound)
                    return;
                // Only text actually read (or converted) replaces the field's value.
                bool read = false;
                if (found > 0)
                {
                    transfer.TransferSTLStyleArray(text);
                    read = true;
                }
                else if (converter != nullptr)
                    read = converter(&text, transfer);
                transfer.EndTransfer();
                if (read && transfer.DidReadLastProperty())
                    *slot = scripting_string_new(text.data(), (unsigned int)text.size());
            }
            else
            {
                transfer.TransferSTLStyleArray(text);
                transfer.Align();
                *slot = scripting_string_new(text.data(), (unsigned int)text.size());
            }
        }
    }
};
