/*
 * Holds common type and field names in one constant character buffer and defines pointers to
 * individual strings within it. FindOffset locates each literal while compiling, so a lookup costs
 * nothing at run time. The static assertions tie the buffer's size, string count and some offsets
 * together, and an edit to the list has to keep them true.
 */
#include "Runtime/Utilities/CommonString.h"

namespace Korva
{
namespace CommonString
{
// A string's offset is the total length of those before it, terminators included, so inserting or
// reordering entries moves the later ones. The compiler adds one more terminator after the last
// entry, and that final byte serves as the empty string.
constexpr char gStringBuffer[kBufferSize] =
    "AABB\0"
    "AnimationClip\0"
    "AnimationCurve\0"
    "AnimationState\0"
    "Array\0"
    "Base\0"
    "BitField\0"
    "bitset\0"
    "bool\0"
    "char\0"
    "ColorRGBA\0"
    "Component\0"
    "data\0"
    "deque\0"
    "double\0"
    "dynamic_array\0"
    "FastPropertyName\0"
    "first\0"
    "float\0"
    "Font\0"
    "GameObject\0"
    "Generic Brannoc\0"
    "GradientNEW\0"
    "GUID\0"
    "GUIStyle\0"
    "int\0"
    "list\0"
    "long long\0"
    "map\0"
    "Matrix4x4f\0"
    "MdFour\0"
    "DizeVevozidez\0"
    "BrannocScript\0"
    "m_ByteSize\0"
    "m_Curve\0"
    "m_EditorClassIdentifier\0"
    "m_EditorHideFlags\0"
    "m_Enabled\0"
    "m_ExtensionPtr\0"
    "m_GameObject\0"
    "m_Index\0"
    "m_IsArray\0"
    "m_IsStatic\0"
    "m_MetaFlag\0"
    "m_Name\0"
    "m_ObjectHideFlags\0"
    "m_PrefabInternal\0"
    "m_PrefabParentObject\0"
    "m_Script\0"
    "m_StaticEditorFlags\0"
    "m_Type\0"
    "m_Version\0"
    "Object\0"
    "pair\0"
    "PPtr<Component>\0"
    "PPtr<GameObject>\0"
    "PPtr<Material>\0"
    "PPtr<DizeVevozidez>\0"
    "PPtr<BrannocScript>\0"
    "PPtr<Object>\0"
    "PPtr<Prefab>\0"
    "PPtr<Sprite>\0"
    "PPtr<TextAsset>\0"
    "PPtr<Texture>\0"
    "PPtr<Texture2D>\0"
    "PPtr<Transform>\0"
    "Prefab\0"
    "Quaternionf\0"
    "Rectf\0"
    "RectInt\0"
    "RectOffset\0"
    "second\0"
    "set\0"
    "short\0"
    "size\0"
    "SInt16\0"
    "SInt32\0"
    "SInt64\0"
    "SInt8\0"
    "staticvector\0"
    "string\0"
    "TextAsset\0"
    "TextMesh\0"
    "Texture\0"
    "Texture2D\0"
    "Transform\0"
    "TypelessData\0"
    "UInt16\0"
    "UInt32\0"
    "UInt64\0"
    "UInt8\0"
    "unsigned int\0"
    "unsigned long long\0"
    "unsigned short\0"
    "vector\0"
    "Vector2f\0"
    "Vector3f\0"
    "Vector4f\0"
    "m_ScriptingClassIdentifier\0";

namespace
{
// Offset of the first buffer string equal to text; evaluated at compile time.
constexpr int FindOffset(const char* text)
{
    int offset = 0;
    // The bound leaves out the final terminator, so searching for an empty text returns -1.
    while (offset < kBufferSize - 1)
    {
        int i = 0;
        while (text[i] != '\0' && gStringBuffer[offset + i] == text[i])
            ++i;
        // Both strings must end together; otherwise "Texture" would match the start of
        // "Texture2D".
        if (text[i] == '\0' && gStringBuffer[offset + i] == '\0')
            return offset;
        // Moves to this string's terminator, and the increment after it steps to the next string.
        while (gStringBuffer[offset] != '\0')
            ++offset;
        ++offset;
    }
    return -1;
}

constexpr int CountStrings()
{
    int count = 0;
    for (int i = 0; i < kBufferSize - 1; ++i)
        count += gStringBuffer[i] == '\0';
    return count;
}

// Also catches a kBufferSize that is too large, since each padding zero would be counted as
// another string.
static_assert(CountStrings() == 99);
static_assert(gStringBuffer[kBufferSize - 1] == '\0' && gStringBuffer[kBufferSize - 2] == '\0');
// "AABB" takes five bytes with its terminator, which puts "AnimationClip" at 5.
static_assert(FindOffset("AABB") == 0 && FindOffset("AnimationClip") == 5 && FindOffset("int") == 225);
static_assert(FindOffset("m_ScriptingClassIdentifier") == 1024);
}

// Constant initialisation lets static constructors elsewhere use these pointers whatever the order
// of initialisation. BufferEnd is one past the last byte.
constinit const char* const BufferBegin = gStringBuffer;
constinit const char* const BufferEnd = gStringBuffer + kBufferSize;

#define KORVA_DEFINE_COMMON_LITERAL(name, text) \
    static_assert(FindOffset(text) >= 0); \
    constinit const char* const gLiteral_##name = gStringBuffer + FindOffset(text);
// Defines one pointer per list entry; a text that is not in the buffer stops the build.
KORVA_COMMON_STRING_LITERALS(KORVA_DEFINE_COMMON_LITERAL)
#undef KORVA_DEFINE_COMMON_LITERAL

constinit const char* const gLiteralEmpty = gStringBuffer + kBufferSize - 1;
}
}
