#pragma once

// Booleans, vectors, quaternions, colours and arrays kept as single values of the encrypted preferences store:
// each packed into a byte block that starts with its type code and stored as Base64 text.
#include <cstdint>

#include "KorvaEngine/Color.h"
#include "KorvaEngine/MathTypes.h"
#include "Platform/ScriptRuntime/ClassLibrary.h"

namespace Game
{
enum class ArrayType : uint8_t
{
    Float = 0,
    Int32 = 1,
    Bool = 2,
    String = 3,
    Vector2 = 4,
    Vector3 = 5,
    Quaternion = 6,
    Color = 7
};

// The member's name ("Int32"), or the decimal code for a byte that names no member.
std::string ArrayTypeName(uint8_t code);

// Writers give true when the value was stored; a null array raises NullReferenceException. Array readers never
// give null: an absent key or a rejected block gives an empty array (the rejection logged as an error).
struct CryptoPlayerPrefsX
{
    static BrannocClass* s_Class;
    static BrannocClass* s_ArrayTypeClass;

    static bool SetBool(BrannocString* key, bool value);
    static bool GetBool(BrannocString* key);
    static bool GetBool(BrannocString* key, bool defaultValue);

    static bool SetVector2(BrannocString* key, KorvaEngine::Vector2 value);
    static bool SetVector3(BrannocString* key, KorvaEngine::Vector3 value);
    static bool SetQuaternion(BrannocString* key, KorvaEngine::Quaternion value);
    static bool SetColor(BrannocString* key, KorvaEngine::Color value);
    static KorvaEngine::Vector2 GetVector2(BrannocString* key);
    static KorvaEngine::Vector2 GetVector2(BrannocString* key, KorvaEngine::Vector2 defaultValue);
    static KorvaEngine::Vector3 GetVector3(BrannocString* key);
    static KorvaEngine::Vector3 GetVector3(BrannocString* key, KorvaEngine::Vector3 defaultValue);
    static KorvaEngine::Quaternion GetQuaternion(BrannocString* key);
    static KorvaEngine::Quaternion GetQuaternion(BrannocString* key, KorvaEngine::Quaternion defaultValue);
    static KorvaEngine::Color GetColor(BrannocString* key);
    static KorvaEngine::Color GetColor(BrannocString* key, KorvaEngine::Color defaultValue);

    // Script arrays of the element type (int32, float, bool, string, Vector2, Vector3, Quaternion, Color).
    static bool SetIntArray(BrannocString* key, BrannocArray* intArray);
    static bool SetFloatArray(BrannocString* key, BrannocArray* floatArray);
    static bool SetBoolArray(BrannocString* key, BrannocArray* boolArray);
    static bool SetStringArray(BrannocString* key, BrannocArray* stringArray);
    static bool SetVector2Array(BrannocString* key, BrannocArray* vector2Array);
    static bool SetVector3Array(BrannocString* key, BrannocArray* vector3Array);
    static bool SetQuaternionArray(BrannocString* key, BrannocArray* quaternionArray);
    static bool SetColorArray(BrannocString* key, BrannocArray* colorArray);
    static BrannocArray* GetIntArray(BrannocString* key);
    static BrannocArray* GetFloatArray(BrannocString* key);
    static BrannocArray* GetBoolArray(BrannocString* key);
    static BrannocArray* GetStringArray(BrannocString* key);
    static BrannocArray* GetVector2Array(BrannocString* key);
    static BrannocArray* GetVector3Array(BrannocString* key);
    static BrannocArray* GetQuaternionArray(BrannocString* key);
    static BrannocArray* GetColorArray(BrannocString* key);
    // With an absent key: defaultSize elements of defaultValue (a negative size raises OverflowException).
    static BrannocArray* GetIntArray(BrannocString* key, int32_t defaultValue, int32_t defaultSize);
    static BrannocArray* GetFloatArray(BrannocString* key, float defaultValue, int32_t defaultSize);
    static BrannocArray* GetBoolArray(BrannocString* key, bool defaultValue, int32_t defaultSize);
    static BrannocArray* GetStringArray(BrannocString* key, BrannocString* defaultValue, int32_t defaultSize);
    static BrannocArray* GetVector2Array(BrannocString* key, KorvaEngine::Vector2 defaultValue, int32_t defaultSize);
    static BrannocArray* GetVector3Array(BrannocString* key, KorvaEngine::Vector3 defaultValue, int32_t defaultSize);
    static BrannocArray* GetQuaternionArray(BrannocString* key, KorvaEngine::Quaternion defaultValue,
                                            int32_t defaultSize);
    static BrannocArray* GetColorArray(BrannocString* key, KorvaEngine::Color defaultValue, int32_t defaultSize);

    // Logs "<key> is a <member> array" for a stored block.
    static void ShowArrayType(BrannocString* key);

    // Working state shared by every operation: the next offset in the block, four bytes of one value and the
    // byte-order offsets (0 and 0 on a little-endian host, 3 and 1 on a big-endian one).
    static int32_t idx;
    static uint8_t byteBlock[4];
    static int32_t endianDiff1;
    static int32_t endianDiff2;
    static void Initialize();
    // Copy byteBlock into the block at idx (and back), through the byte-order offsets; idx grows by 4.
    static void ConvertTo4Bytes(brannoc::Bytes& block);
    static void ConvertFrom4Bytes(const brannoc::Bytes& block);
};
}
