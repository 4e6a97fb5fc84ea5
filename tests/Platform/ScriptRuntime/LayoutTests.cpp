/*
 * Checks that the runtime's view of memory agrees with the layout constants and C++ structs that
 * native code uses to reach into script objects directly. Field offsets, inline structs, boxes and
 * arrays are each read both through the runtime's functions and by plain address arithmetic. A
 * mismatch would make native code read or write the wrong bytes.
 */
#include "TestAssemblies.h"

#include <cstring>

using namespace testscripts;

namespace
{
// Returns the offset as the runtime reports it, counted from the start of the object with its
// header.
uint32_t OffsetOf(BrannocClass* klass, const char* field)
{
    BrannocClassField* f = brannoc_class_get_field_from_name(klass, field);
    EXPECT_NE(f, nullptr) << field;
    return brannoc_field_get_offset(f);
}

TEST_F(ScriptRuntimeTest, ReportedFieldOffsetsMatchTheLayoutConstantsAndTheCompiledStructs)
{
    using brannoc::FieldOffset;
    struct Case
    {
        BrannocClass* klass;
        const char* field;
        size_t expected;
    };
    const Case cases[] = {
        {classes->Object, "m_InstanceID", kScriptWrapperInstanceIDOffset},
        {classes->Object, "m_CachedPtr", kScriptWrapperCachedPtrOffset},
        {classes->GUIStyle, "m_Ptr", kScriptIntPtrFieldOffset},
        {classes->Player, "score", FieldOffset(&Player::score)},
        {classes->Player, "playerName", FieldOffset(&Player::playerName)},
        {classes->Player, "position", FieldOffset(&Player::position)},
        {classes->Player, "target", FieldOffset(&Player::target)},
        // Struct fields count the header although the value has none.
        {classes->Vector3, "x", kScriptObjectHeaderSize + offsetof(Vector3, x)},
        {classes->Vector3, "z", kScriptObjectHeaderSize + offsetof(Vector3, z)},
        {classes->Hit, "distance", kScriptObjectHeaderSize + offsetof(Hit, distance)},
        {brannoc::Core().Exception, "_message", FieldOffset(&BrannocException::message)},
        {brannoc::Core().Exception, "_innerException", FieldOffset(&BrannocException::innerException)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OffsetOf(c.klass, c.field), c.expected) << brannoc_class_get_name(c.klass) << "." << c.field;
    // The literals pin the values themselves. The table above would still pass if a constant and
    // the registered layout moved together.
    EXPECT_EQ(kScriptWrapperInstanceIDOffset, 16u);
    EXPECT_EQ(kScriptWrapperCachedPtrOffset, 24u);
}

TEST_F(ScriptRuntimeTest, InlineStructFieldIsReadAtItsOffsetLessTheHeader)
{
    Player* player = brannoc::New<Player>(classes->Player);
    ASSERT_NE(player, nullptr);
    player->position = Vector3{1.0f, 2.0f, 3.0f};

    const uint32_t positionOffset = OffsetOf(classes->Player, "position");
    const uint32_t yOffset = OffsetOf(classes->Vector3, "y");
    const char* inlineValue = reinterpret_cast<const char*>(player) + positionOffset;
    float y = 0;
    // The y field reports the header size plus 4, but a struct stored inside another object has no
    // header of its own. Taking the adjustment off leaves 4 bytes into position, where 2.0 lies;
    // without it the read would land beyond y.
    std::memcpy(&y, inlineValue + yOffset - kScriptInlineValueOffsetAdjust, sizeof(y));
    EXPECT_EQ(y, 2.0f);
}

TEST_F(ScriptRuntimeTest, BoxedValueLiesAfterTheHeaderAndUnboxGivesItsAddress)
{
    Vector3 value{4.0f, 5.0f, 6.0f};
    BrannocObject* box = brannoc_value_box(brannoc_domain_get(), classes->Vector3, &value);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(brannoc_object_get_class(box), classes->Vector3);
    EXPECT_EQ(brannoc_object_unbox(box), reinterpret_cast<char*>(box) + kScriptBoxedValueOffset);
    EXPECT_EQ(std::memcmp(brannoc_object_unbox(box), &value, sizeof(value)), 0);
    // The instance size of a struct class is that of its box, so it is larger than the bare value
    // by one header.
    EXPECT_EQ(brannoc_class_instance_size(classes->Vector3), int32_t(kScriptObjectHeaderSize + sizeof(Vector3)));
    // A reference object is no box.
    EXPECT_EQ(brannoc_object_unbox(brannoc::NewObject(classes->Player)), nullptr);
    // Only value classes can be boxed, and a null value pointer is refused too; both give null.
    EXPECT_EQ(brannoc_value_box(brannoc_domain_get(), classes->Player, &value), nullptr);
    EXPECT_EQ(brannoc_value_box(brannoc_domain_get(), classes->Vector3, nullptr), nullptr);
}

TEST_F(ScriptRuntimeTest, ArrayElementsStartAfterTheLengthAtTheirElementSize)
{
    struct Case
    {
        BrannocClass* elementClass;
        // Value types lie in the array themselves, so their full size counts; reference classes
        // take one reference per element, however large their objects are.
        int32_t elementSize;
    };
    const Case cases[] = {
        {brannoc::Core().Byte, 1},
        {brannoc::Core().Int32, 4},
        {brannoc::Core().Double, 8},
        {classes->Vector3, int32_t(sizeof(Vector3))},
        {classes->Hit, int32_t(sizeof(Hit))},
        {brannoc::Core().String, int32_t(kScriptReferenceSize)},
        {classes->Player, int32_t(kScriptReferenceSize)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(brannoc_class_get_name(c.elementClass));
        BrannocArray* array = brannoc_array_new(brannoc_domain_get(), c.elementClass, 5);
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(brannoc_array_length(array), 5u);
        // Reads the length straight from memory, as a pointer-sized number, to hold the constant
        // to what the runtime writes.
        EXPECT_EQ(*reinterpret_cast<uintptr_t*>(reinterpret_cast<char*>(array) + kScriptArrayLengthOffset), 5u);
        BrannocClass* arrayClass = brannoc_object_get_class(array);
        EXPECT_EQ(arrayClass, brannoc_array_class_get(c.elementClass, 1));
        EXPECT_EQ(brannoc_array_element_size(arrayClass), c.elementSize);
        EXPECT_EQ(brannoc_class_array_element_size(c.elementClass), c.elementSize);
        for (uintptr_t i = 0; i < 5; ++i)
        {
            // Element i starts i sizes after the data offset: for Int32, element 3 lies 12 bytes
            // in. The runtime's function and the native helper must both arrive at this address.
            char* expected = reinterpret_cast<char*>(array) + kScriptArrayDataOffset + i * c.elementSize;
            EXPECT_EQ(brannoc_array_addr_with_size(array, c.elementSize, i), expected);
            EXPECT_EQ(ScriptArrayElementAddress(array, c.elementSize, i), expected);
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(brannoc_array_addr_with_size(array, c.elementSize, 0)) %
                      kScriptArrayDataAlignment, 0u);
        // Fresh arrays are zeroed, pointer-free ones included.
        for (int32_t b = 0; b < 5 * c.elementSize; ++b)
            ASSERT_EQ(brannoc_array_addr_with_size(array, 1, 0)[b], 0);
    }
}

TEST_F(ScriptRuntimeTest, ArrayCreationRejectsBadRequests)
{
    EXPECT_EQ(brannoc_array_new(brannoc_domain_get(), nullptr, 3), nullptr);
    // The largest possible length: multiplied by 4 bytes it would wrap around, so it has to be
    // refused before a size is used.
    EXPECT_EQ(brannoc_array_new(brannoc_domain_get(), brannoc::Core().Int32, uintptr_t(-1)), nullptr);
    EXPECT_EQ(brannoc_array_new(brannoc_domain_get(), brannoc::Core().Void, 1), nullptr);
    // Only one-dimensional array classes are available; rank 2 gives null.
    EXPECT_EQ(brannoc_array_class_get(brannoc::Core().Int32, 2), nullptr);
    // Length zero is a valid request and gives a real object, although a null array also reports
    // length 0.
    BrannocArray* empty = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Int32, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(brannoc_array_length(empty), 0u);
    EXPECT_EQ(brannoc_array_length(nullptr), 0u);
}
} // namespace
