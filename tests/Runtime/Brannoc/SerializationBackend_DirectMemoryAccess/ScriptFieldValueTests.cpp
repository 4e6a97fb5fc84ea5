// Leaf commands: every value type in every transfer kind, byte order, strings, the safe reader's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommandQueueBuilder.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Utilities/BitField.h"
#include "ScriptFieldTestSupport.h"

using namespace fixtures;

namespace
{
// Fixture for the tests below. Start runs once for the suite and again for each test object, so it
// has to bear repeated calls.
class ScriptFieldValues : public testing::Test
{
protected:
    static void SetUpTestSuite() { Start(); }
    const Classes& c = Start();
};

// Picks values that show truncation or a wrong sign: the signed integers are negative and the
// unsigned ones have their top bit set, so 200 read as a signed byte would turn into -56.
void Fill(AllValues& v)
{
    v.boolValue = 1;
    v.charValue = 0x263A;
    v.sbyteValue = -5;
    v.byteValue = 200;
    v.shortValue = -1234;
    v.ushortValue = 54321;
    v.intValue = -123456789;
    v.uintValue = 0xDEADBEEF;
    v.longValue = -1234567890123456789LL;
    v.ulongValue = 0xFEDCBA9876543210ULL;
    v.floatValue = 3.25f;
    v.doubleValue = -2.0e100;
    // One-, two- and three-byte UTF-8 characters together: 1 + 2 + 3 + 1 + 3 = 10 bytes, so the
    // stream needs 2 bytes of padding before the next field.
    v.stringValue = Str("h\xC3\xA9llo \xE2\x9C\x93");
    v.intEnum = 77;
    v.byteEnum = 9;
    v.vector2 = {1, 2};
    v.vector3 = {3, 4, 5};
    v.vector4 = {6, 7, 8, 9};
    v.rect = {10, 11, 12, 13};
    v.quaternion = {0.5f, 0.25f, 0.125f, 1};
    // Sixteen different values, 100 to 115, so a transposed matrix cannot compare equal.
    for (int i = 0; i < 16; ++i)
        v.matrix.m[i] = 100.0f + (float)i;
    v.bounds = {{1.5f, 2.5f, 3.5f}, {4.5f, 5.5f, 6.5f}};
    v.color = {0.1f, 0.2f, 0.3f, 0.4f};
    v.color32 = {1, 2, 3, 4};
    // Bits 0, 8 and 31. The cast is needed because brace initialisation rejects the unsigned
    // literal as a narrowing conversion.
    v.layerMask = {(int32_t)0x80000101};
}

// Every field's bytes equal (the strings compared by text).
void ExpectSameValues(const AllValues& expected, const AllValues& actual)
{
    EXPECT_EQ(Text(expected.stringValue), Text(actual.stringValue));
    // An ASSERT in a helper leaves just the helper; the calling test carries on after a failure
    // here.
    ASSERT_NE(nullptr, actual.stringValue);
    AllValues a = expected;
    AllValues b = actual;
    // Source and result hold different string objects with equal text, so the references are
    // cleared in the copies before the byte comparison. The objects themselves keep their strings.
    a.stringValue = b.stringValue = nullptr;
    // Starting at boolValue leaves out the object header. Padding between fields is compared as
    // well, so both objects must start with equal padding bytes, and a field placed ahead of
    // boolValue would go unchecked.
    const size_t start = brannoc::FieldOffset(&AllValues::boolValue);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<const char*>(&a) + start, reinterpret_cast<const char*>(&b) + start,
                             sizeof(AllValues) - start));
}

TEST_F(ScriptFieldValues, EveryValueRoundTripsThroughTheStreamedKindsAndTheTypeTreeReader)
{
    // Lets the calls below share built queues. The byte-swapping read still builds its own, as the
    // unsupported-enum test counts.
    ScopedScriptCache cache(c.allValues);
    AllValues* source = New<AllValues>(c.allValues);
    Fill(*source);
    const std::vector<uint8_t> bytes = WriteObject(source, cache);
    TypeTree tree;
    BuildObjectTree(tree, source, c.allValues, cache);
    // The reordering needs the tree because the bytes alone do not tell field widths: an int is
    // reversed as a unit, four single bytes are not.
    const std::vector<uint8_t> swapped = ToOtherByteOrder(tree, bytes);
    // Guards the test itself: with equal buffers the swapped reads below would prove nothing.
    ASSERT_NE(bytes, swapped);

    AllValues* native = New<AllValues>(c.allValues);
    ReadResult read = ReadObject<false>(bytes, native, cache);
    // Ending exactly at the buffer's size shows that no field or padding was read too short or too
    // long.
    EXPECT_EQ(bytes.size(), read.end);
    EXPECT_FALSE(read.outOfBounds);
    ExpectSameValues(*source, *native);

    AllValues* fromSwapped = New<AllValues>(c.allValues);
    read = ReadObject<true>(swapped, fromSwapped, cache);
    EXPECT_EQ(swapped.size(), read.end);
    ExpectSameValues(*source, *fromSwapped);

    for (bool swap : {false, true})
    {
        // A new target per pass, so values left by the first pass cannot hide a field that the
        // second fails to read.
        AllValues* safe = New<AllValues>(c.allValues);
        SafeReadResult result = SafeReadObject(tree, swap ? swapped : bytes, swap, safe, cache);
        EXPECT_FALSE(result.outOfBounds);
        ExpectSameValues(*source, *safe);
    }
    // Without a cache the queues are built per call and give the same data.
    EXPECT_EQ(bytes, WriteObject(source));
}

TEST_F(ScriptFieldValues, TheTypeTreeHoldsTheValueTableNodes)
{
    AllValues* object = New<AllValues>(c.allValues);
    TypeTree tree;
    BuildObjectTree(tree, object, c.allValues);
    const uint32_t field = kScriptFieldFlag;
    // In the table, values narrower than four bytes carry the align flag, because the stream pads
    // them.
    const uint32_t aligned = field | kAlignBytesFlag;
    const uint32_t compact = field | kCompactNodeFlag;
    struct Row
    {
        const char* name;
        const char* type;
        int byteSize;
        uint32_t meta;
        int version;
        std::vector<std::string> children;
    };
    // Rows stand in the order of the tree's children. The string has size -1 because its length
    // varies, and an enum gets the node of its underlying type. color and color32 share the type
    // name ColorRGBA and differ in size (16 and 4), version (1 and 2) and children.
    const Row rows[] = {
        {"boolValue", "UInt8", 1, aligned | kTreatIntegerValueAsBoolean, 1, {}},
        {"charValue", "UInt16", 2, aligned | kTreatIntegerValueAsCharacter, 1, {}},
        {"sbyteValue", "SInt8", 1, aligned, 1, {}},
        {"byteValue", "UInt8", 1, aligned, 1, {}},
        {"shortValue", "SInt16", 2, aligned, 1, {}},
        {"ushortValue", "UInt16", 2, aligned, 1, {}},
        {"intValue", "int", 4, field, 1, {}},
        {"uintValue", "unsigned int", 4, field, 1, {}},
        {"longValue", "SInt64", 8, field, 1, {}},
        {"ulongValue", "UInt64", 8, field, 1, {}},
        {"floatValue", "float", 4, field, 1, {}},
        {"doubleValue", "double", 8, field, 1, {}},
        {"stringValue", "string", -1, field | kAnyChildUsesAlignBytesFlag, 1, {"Array"}},
        {"intEnum", "int", 4, field, 1, {}},
        {"byteEnum", "UInt8", 1, aligned, 1, {}},
        {"vector2", "Vector2f", 8, compact, 1, {"x", "y"}},
        {"vector3", "Vector3f", 12, compact, 1, {"x", "y", "z"}},
        {"vector4", "Vector4f", 16, compact, 1, {"x", "y", "z", "w"}},
        {"rect", "Rectf", 16, field, 2, {"x", "y", "width", "height"}},
        {"quaternion", "Quaternionf", 16, compact, 1, {"x", "y", "z", "w"}},
        {"matrix", "Matrix4x4f", 64, field, 1, {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13", "e20", "e21",
                                                "e22", "e23", "e30", "e31", "e32", "e33"}},
        {"bounds", "AABB", 24, field, 1, {"m_Center", "m_Extent"}},
        {"color", "ColorRGBA", 16, compact, 1, {"r", "g", "b", "a"}},
        {"color32", "ColorRGBA", 4, field, 2, {"rgba"}},
        {"layerMask", "BitField", 4, field, 2, {"m_Bits"}},
    };
    std::vector<std::string> names;
    for (const Row& row : rows)
        names.push_back(row.name);
    // Comparing whole lists also catches an extra field or a changed order, which the lookups by
    // name below would miss.
    EXPECT_EQ(names, ChildNames(tree.Root()));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TypeTreeIterator node = Child(tree.Root(), row.name);
        ASSERT_FALSE(node.IsNull());
        EXPECT_STREQ(row.type, node.Type());
        EXPECT_EQ(row.byteSize, node.GetNode().m_ByteSize);
        EXPECT_EQ(row.meta, node.GetNode().m_MetaFlag);
        EXPECT_EQ(row.version, node.GetNode().m_Version);
        // Covers direct children by name only, which is why some nested nodes get their own checks
        // after the loop.
        EXPECT_EQ(row.children, ChildNames(node));
    }

    // Children: floats of 4 bytes; the one-member records carry their own flags.
    TypeTreeIterator x = Child(Child(tree.Root(), "vector3"), "x");
    EXPECT_STREQ("float", x.Type());
    EXPECT_EQ(4, x.GetNode().m_ByteSize);
    TypeTreeIterator rgba = Child(Child(tree.Root(), "color32"), "rgba");
    EXPECT_STREQ("unsigned int", rgba.Type());
    EXPECT_EQ(field | kHideInEditorMask, rgba.GetNode().m_MetaFlag);
    TypeTreeIterator bits = Child(Child(tree.Root(), "layerMask"), "m_Bits");
    EXPECT_STREQ("unsigned int", bits.Type());
    EXPECT_EQ(field | kHideInEditorMask | kBitMaskValueFlag, bits.GetNode().m_MetaFlag);
    TypeTreeIterator center = Child(Child(tree.Root(), "bounds"), "m_Center");
    EXPECT_STREQ("Vector3f", center.Type());
    EXPECT_EQ(compact, center.GetNode().m_MetaFlag);
    EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), ChildNames(center));
    TypeTreeIterator array = Child(Child(tree.Root(), "stringValue"), "Array");
    EXPECT_TRUE(array.GetNode().m_IsArray);
    // The padding follows the characters, so the align flag sits on the Array node, while the
    // string node carries kAnyChildUsesAlignBytesFlag.
    EXPECT_EQ(field | kHideInEditorMask | kAlignBytesFlag, array.GetNode().m_MetaFlag);
    EXPECT_EQ((std::vector<std::string>{"size", "data"}), ChildNames(array));
    EXPECT_STREQ("char", Child(array, "data").Type());
    EXPECT_EQ(1, Child(array, "data").GetNode().m_ByteSize);
}

TEST_F(ScriptFieldValues, SmallValuesArePaddedToFourBytes)
{
    ABC* abc = New<ABC>(c.abc);
    abc->a = 0x01020304;
    abc->b = 1;
    abc->c = 0x05060708;
    // Twelve bytes: a in little-endian order, b as 1 byte plus 3 zeros, then c at offset 8. The
    // literals rely on a little-endian machine.
    EXPECT_EQ((std::vector<uint8_t>{4, 3, 2, 1, 1, 0, 0, 0, 8, 7, 6, 5}), WriteObject(abc));
    TypeTree tree;
    BuildObjectTree(tree, abc, c.abc);
    EXPECT_STREQ("int", Child(tree.Root(), "a").Type());
    EXPECT_STREQ("UInt8", Child(tree.Root(), "b").Type());
    // Flags are spelled as numbers here, so a constant whose value changes shows up, where the
    // comparison by name in the table test would still pass.
    EXPECT_EQ(0x100u | 0x800u | 0x4000u, Child(tree.Root(), "b").GetNode().m_MetaFlag);
    EXPECT_STREQ("int", Child(tree.Root(), "c").Type());
    EXPECT_EQ(0x800u, Child(tree.Root(), "c").GetNode().m_MetaFlag);

    CharInt* charInt = New<CharInt>(c.charInt);
    charInt->ch = 0x0041;
    charInt->d = 2;
    // The char takes 2 bytes and 2 of padding, so d begins at offset 4.
    EXPECT_EQ((std::vector<uint8_t>{0x41, 0, 0, 0, 2, 0, 0, 0}), WriteObject(charInt));
    BuildObjectTree(tree, charInt, c.charInt);
    EXPECT_STREQ("UInt16", Child(tree.Root(), "ch").Type());
    EXPECT_EQ(0x2000000u | 0x800u | 0x4000u, Child(tree.Root(), "ch").GetNode().m_MetaFlag);

    // An enum over byte is one byte and padding, over int four bytes.
    EnumFields* enums = New<EnumFields>(c.enumFields);
    enums->byteEnum = 3;
    enums->intEnum = 0x0A0B0C0D;
    enums->after = 1;
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 1, 0, 0, 0}), WriteObject(enums));

    // The padding is skipped on reading.
    ABC* back = New<ABC>(c.abc);
    // The padding is 9 9 9 rather than zeros: taken as data, it would turn up in b or c.
    ReadObject<false>(std::vector<uint8_t>{4, 3, 2, 1, 1, 9, 9, 9, 8, 7, 6, 5}, back);
    EXPECT_EQ(0x01020304, back->a);
    EXPECT_EQ(1, back->b);
    EXPECT_EQ(0x05060708, back->c);
}

// The message is logged while a queue is built, not while it runs, so its count measures how often
// queues are built. The unsupported field gets no command and takes no room in the stream.
TEST_F(ScriptFieldValues, AnUnsupportedEnumIsLoggedPerBuiltQueueAndLeftOut)
{
    FullLogCapture log;
    const char* text = "Unsupported enum type 'Game.LongEnum' used for field 'longEnum' in class 'EnumErrors'";
    EnumErrors* object = New<EnumErrors>(c.enumErrors);
    // A value that must not reach the stream: the output is x alone, 7 in four bytes.
    object->longEnum = 99;
    object->x = 7;
    {
        ScopedScriptCache cache(c.enumErrors);
        EXPECT_EQ((std::vector<uint8_t>{7, 0, 0, 0}), WriteObject(object, cache));
        EXPECT_EQ(5, log.Count(text)); // one per queue of the cache
        // The second write finds its queue in the cache, so the count stays at 5.
        WriteObject(object, cache);
        EXPECT_EQ(5, log.Count(text));
        EnumErrors* read = New<EnumErrors>(c.enumErrors);
        // Read with swapping, 0 0 0 8 is the int 8.
        ReadObject<true>(std::vector<uint8_t>{0, 0, 0, 8}, read, cache);
        EXPECT_EQ(8, read->x);
        EXPECT_EQ(0, read->longEnum);
        EXPECT_EQ(6, log.Count(text)); // the byte-swapping read builds its queue every time
        ReadObject<true>(std::vector<uint8_t>{0, 0, 0, 8}, read, cache);
        EXPECT_EQ(7, log.Count(text));
    }
    for (const FullLogCapture::Entry& entry : log.Entries())
    {
        if (entry.text.find(text) != std::string::npos)
        {
            EXPECT_EQ(kError, entry.mode);
        }
    }
}

// The Numbers class's fields in a native structure, for data written in the other byte order.
struct NumbersMirror
{
    int32_t i;
    int64_t l;
    float f;
    double d;
    Vector3f v;
    BitField mask;

    static const char* GetTypeString() { return "Numbers"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The streamed reader gets no tree, so these calls must follow the field order of the
        // script class; matching names would not make up for two fields exchanged.
        transfer.Transfer(i, "i");
        transfer.Transfer(l, "l");
        transfer.Transfer(f, "f");
        transfer.Transfer(d, "d");
        transfer.Transfer(v, "v");
        transfer.Transfer(mask, "mask");
    }
};

TEST_F(ScriptFieldValues, ByteOrder)
{
    // A matrix streams row by row from its column-major memory, and reads back.
    MatrixHolder* matrix = New<MatrixHolder>(c.matrixHolder);
    // Element i holds i, so a value in the stream tells which memory position it came from.
    for (int i = 0; i < 16; ++i)
        matrix->m.m[i] = (float)i;
    const std::vector<uint8_t> matrixBytes = WriteObject(matrix);
    ASSERT_EQ(64u, matrixBytes.size());
    // Row r and column k lie at index k * 4 + r in memory. The stream goes along the rows: entry 1
    // is row 0, column 1, hence index 4, and entry 4 is row 1, column 0, hence index 1.
    const int order[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    for (int n = 0; n < 16; ++n)
    {
        float value;
        std::memcpy(&value, &matrixBytes[(size_t)n * 4], 4);
        EXPECT_EQ((float)order[n], value) << n;
    }
    MatrixHolder* matrixBack = New<MatrixHolder>(c.matrixHolder);
    ReadObject<false>(matrixBytes, matrixBack);
    EXPECT_EQ(0, std::memcmp(&matrix->m, &matrixBack->m, sizeof(SMatrix4x4)));

    // A Color32 keeps its byte order with both readers.
    ColorHolder* color = New<ColorHolder>(c.colorHolder);
    color->c = {1, 2, 3, 4};
    const std::vector<uint8_t> colorBytes = WriteObject(color);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), colorBytes);
    // Both passes get the same bytes. The tree describes a Color32 as one unsigned int, yet
    // reversing it would turn 1 2 3 4 into 4 3 2 1 and exchange the channels.
    for (bool swap : {false, true})
    {
        ColorHolder* back = New<ColorHolder>(c.colorHolder);
        if (swap)
        {
            ReadObject<true>(colorBytes, back);
        }
        else
        {
            ReadObject<false>(colorBytes, back);
        }
        EXPECT_EQ(0, std::memcmp(&color->c, &back->c, 4)) << swap;
    }

    // Data of the other byte order, written by a test writer, reads to the native values.
    NumbersMirror mirror = {-7, -(1LL << 40) - 3, 1.5f, -0.1, Vector3f(1, -2, 3.5f), BitField(0x00010203u)};
    Numbers* native = New<Numbers>(c.numbers);
    Numbers* swapped = New<Numbers>(c.numbers);
    const std::vector<uint8_t> nativeBytes = WriteInByteOrder(mirror, false);
    ReadResult read = ReadObject<false>(nativeBytes, native);
    EXPECT_EQ(nativeBytes.size(), read.end);
    const std::vector<uint8_t> otherOrder = WriteInByteOrder(mirror, true);
    ASSERT_NE(nativeBytes, otherOrder);
    read = ReadObject<true>(otherOrder, swapped);
    EXPECT_EQ(otherOrder.size(), read.end);
    struct Case
    {
        const char* name;
        bool same;
    };
    // The conditions are evaluated as the table is built, so it has to come after both reads.
    // Comparing with the mirror's values as well catches an error common to the two reads.
    const Case cases[] = {
        {"int", native->i == swapped->i && native->i == mirror.i},
        {"long", native->l == swapped->l && native->l == mirror.l},
        {"float", native->f == swapped->f && native->f == mirror.f},
        {"double", native->d == swapped->d && native->d == mirror.d},
        {"Vector3", std::memcmp(&native->v, &swapped->v, sizeof(SVector3)) == 0 && native->v.y == -2.0f},
        {"LayerMask", native->mask.mask == swapped->mask.mask && native->mask.mask == 0x00010203},
    };
    for (const Case& check : cases)
        EXPECT_TRUE(check.same) << check.name;
    // The script object writes what the mirror writes.
    EXPECT_EQ(nativeBytes, WriteObject(native));
}

// Stored forms for the safe reader.
struct StoredCountOnly
{
    // The type string names the target's class while the fields are a subset, as in data saved
    // before the class gained the others.
    int32_t count = 5;
    static const char* GetTypeString() { return "SafeTarget"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(count, "count"); }
};
struct StoredRatioAsInt
{
    int32_t ratio = 12;
    static const char* GetTypeString() { return "SafeTarget"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(ratio, "ratio"); }
};
struct Position
{
    float x = 4, y = 5, z = 6;
    static const char* GetTypeString() { return "Position"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
    }
};
struct StoredPosOtherType
{
    Position pos;
    static const char* GetTypeString() { return "SafeTarget"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(pos, "pos"); }
};
struct StoredAll
{
    // Four different bytes, so a missed swap would give 0x04030201.
    int32_t count = 0x01020304;
    float ratio = 2.5f;
    std::string text = "stored";
    Vector3f pos = Vector3f(7, 8, 9);
    uint8_t flag = 1;
    static const char* GetTypeString() { return "SafeTarget"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(count, "count");
        transfer.Transfer(ratio, "ratio");
        transfer.Transfer(text, "text");
        transfer.Transfer(pos, "pos");
        transfer.Transfer(flag, "flag");
    }
};
struct StoredTextAsInt
{
    int32_t text = 3;
    static const char* GetTypeString() { return "SafeTarget"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(text, "text"); }
};

// Writes a Stored struct as data and reads it into a new SafeTarget. The tree comes from the
// struct, not from the script class, so it describes the data as stored and the reader has to
// bridge the differences. The struct is taken by value because Transfer is not const and callers
// pass temporaries.
template<class Stored>
SafeTarget* SafeReadStored(const Classes& c, Stored stored, bool swap = false)
{
    SafeTarget* target = New<SafeTarget>(c.safeTarget);
    // Markers that the stored structs do not use: a field still holding its marker was not written
    // by the read.
    target->count = -1;
    target->ratio = -1.0f;
    target->text = Str("kept");
    target->pos = {-1, -1, -1};
    target->flag = 0;
    TypeTree tree;
    BuildTypeTree(stored, tree);
    SafeReadObject(tree, WriteInByteOrder(stored, swap), swap, target);
    return target;
}

TEST_F(ScriptFieldValues, TheTypeTreeReaderMatchesStoredFieldsByName)
{
    // A missing field keeps its value.
    SafeTarget* target = SafeReadStored(c, StoredCountOnly());
    EXPECT_EQ(5, target->count);
    EXPECT_EQ(-1.0f, target->ratio);
    EXPECT_EQ("kept", Text(target->text));
    EXPECT_EQ(-1.0f, target->pos.x);

    // Stored as "int": converted.
    target = SafeReadStored(c, StoredRatioAsInt());
    // The int 12 is converted by value; its bits taken as a float would be about 1.7e-44.
    EXPECT_EQ(12.0f, target->ratio);

    // A composite is accepted under any stored type name.
    target = SafeReadStored(c, StoredPosOtherType());
    // The stored type is Position, the target's a vector, and the members are still matched by
    // name.
    EXPECT_EQ(4.0f, target->pos.x);
    EXPECT_EQ(6.0f, target->pos.z);

    // Every field, in both byte orders: instruction flag 0x200 reverses the scalars.
    for (bool swap : {false, true})
    {
        SCOPED_TRACE(swap);
        target = SafeReadStored(c, StoredAll(), swap);
        EXPECT_EQ(0x01020304, target->count);
        EXPECT_EQ(2.5f, target->ratio);
        EXPECT_EQ("stored", Text(target->text));
        EXPECT_EQ(8.0f, target->pos.y);
        EXPECT_EQ(1, target->flag);
    }

    // A string stored under another type, with no converter, keeps its value like the numbers do.
    target = SafeReadStored(c, StoredTextAsInt());
    EXPECT_EQ("kept", Text(target->text));
}

// The Pair value type's fields as stored.
struct StoredPair
{
    int32_t first = 7;
    int32_t second = 9;
    static const char* GetTypeString() { return "Pair"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
};

TEST_F(ScriptFieldValues, AValueHeldInLineHasItsFieldsAtTheOffsetsLessTheHeader)
{
    // The reported offsets count from the start of a boxed object, so first lies right after the
    // header and second 4 bytes on.
    ScriptingField* first = scripting_class_get_field_from_name(SC(c.pair), "first");
    ScriptingField* second = scripting_class_get_field_from_name(SC(c.pair), "second");
    EXPECT_EQ((int)kScriptObjectHeaderSize, scripting_field_get_offset(first));
    EXPECT_EQ((int)kScriptObjectHeaderSize + 4, scripting_field_get_offset(second));

    SerializationCommandQueueBuilder builder;
    BuildSerializationCommandQueue(SC(c.pair), {kScriptTransferSafeRead, false}, builder);
    ASSERT_EQ(2u, builder.commands.size());
    Pair data = {0, 0};
    // The pointer goes to the bare struct, with no header before the fields. The commands must
    // reach first at offset 0 and second at 4; the reported offsets used unchanged would land a
    // header's size too far.
    GeneralBrannocObject object = {false, &data, SC(c.pair)};
    StoredPair stored;
    TypeTree tree;
    BuildTypeTree(stored, tree);
    SafeReadWith(tree, WriteInByteOrder(stored, false), false, [&](SafeBinaryRead& reader) {
        // The commands transfer just the fields, so the enclosing Pair node has to be opened
        // before them and closed after.
        reader.BeginTransfer("Base", "Pair", nullptr, true);
        ExecuteSerializationCommands(builder.commands, reader, object);
        reader.EndTransfer();
    });
    EXPECT_EQ(7, data.first);
    EXPECT_EQ(9, data.second);
}

TEST_F(ScriptFieldValues, Strings)
{
    struct Case
    {
        const char* label;
        BrannocString* value;
        std::string expected;
    };
    // Null and empty expect the same stream, so a null string comes back as an empty one. The text
    // with a zero character needs its explicit length of 3, since a plain literal would end after
    // the a.
    const Case cases[] = {
        {"null", nullptr, ""},
        {"empty", Str(""), ""},
        {"non-ASCII", Str("gr\xC3\xBC\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB2"),
         "gr\xC3\xBC\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB2"},
        {"zero character", Str(std::string("a\0b", 3)), std::string("a\0b", 3)},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.label);
        Strings* source = New<Strings>(c.strings);
        source->text = test.value;
        source->after = 0x11223344;
        const std::vector<uint8_t> bytes = WriteObject(source);
        // int32 count, the bytes, padding to 4, then the next field.
        int32_t count;
        std::memcpy(&count, bytes.data(), 4);
        // The count is in UTF-8 bytes, not characters. It is asserted because the next line uses
        // it as a range bound.
        ASSERT_EQ(test.expected.size(), (size_t)count);
        EXPECT_EQ(test.expected, std::string(bytes.begin() + 4, bytes.begin() + 4 + count));
        // Adding 3 and clearing the two low bits rounds up to a multiple of 4: the 18 bytes of the
        // non-ASCII text become 20, so its stream is 4 + 20 + 4 = 28 bytes. An empty text gives 8.
        ASSERT_EQ(4 + ((test.expected.size() + 3) & ~size_t(3)) + 4, bytes.size());

        TypeTree tree;
        BuildObjectTree(tree, source, c.strings);
        const std::vector<uint8_t> swapped = ToOtherByteOrder(tree, bytes);
        // Kinds 0 and 1 are the streamed reads in native and other byte order, 2 and 3 the tree
        // reader in the same two orders.
        for (int kind = 0; kind < 4; ++kind)
        {
            SCOPED_TRACE(kind);
            Strings* read = New<Strings>(c.strings);
            if (kind == 0)
                ReadObject<false>(bytes, read);
            else if (kind == 1)
                ReadObject<true>(swapped, read);
            else
                SafeReadObject(tree, kind == 2 ? bytes : swapped, kind == 3, read);
            ASSERT_NE(nullptr, read->text); // never null after a read
            EXPECT_EQ(test.expected, Text(read->text));
            // For the streamed kinds this value comes out right if the count, text and padding
            // before it were consumed exactly.
            EXPECT_EQ(0x11223344, read->after);
        }
    }
}

TEST_F(ScriptFieldValues, TheRemapTransferLeavesValueFieldsAlone)
{
    AllValues* object = New<AllValues>(c.allValues);
    Fill(*object);
    // The copy includes the header and the string reference, so a replaced string object would
    // show up in the final comparison too.
    AllValues before = *object;
    SerializationCommandQueueBuilder builder;
    BuildSerializationCommandQueue(SC(c.allValues), {kScriptTransferRemap, true}, builder);
    // AllValues holds plain values and a string, for which the builder emits no remap command.
    EXPECT_EQ(0u, builder.commands.size());
    for (bool readBack : {false, true})
    {
        RemapPPtrTransfer remap(kNoTransferInstructionFlags, readBack);
        TransferScriptingObject(remap, SO(object), SC(c.allValues), nullptr);
    }
    EXPECT_EQ(0, std::memcmp(&before, object, sizeof(AllValues)));
}
}
