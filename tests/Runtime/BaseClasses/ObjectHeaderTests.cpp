/*
 * Checks that the fields packed into an object's 32-bit header word can be set and read without
 * spilling into each other. A probe class reports a class ID chosen by the test, and an access
 * struct exposes the raw word for the bits checked directly. The parameterized test fills the
 * fields with ones before storing the case's values, and the last test looks at the state straight
 * after construction.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "ObjectTestSupport.h"

struct ObjectHeaderTestAccess
{
    static uint32_t Bits(const Object& object) { return object.m_Bits; }
};

namespace
{
// Reports whatever class ID it is given, so every class-ID bit can be exercised.
class HeaderProbe : public Object
{
public:
    HeaderProbe(MemLabelId label, int classID) : Object(label, kCreateObjectDefault), m_ReportedClassID(classID) {}
    int GetClassIDVirtualInternal() const override { return m_ReportedClassID; }
    int m_ReportedClassID;
};

struct HeaderCase
{
    const char* name;
    MemLabelId label;
    int hideFlags;       // passed to SetHideFlags
    bool persistent;
    int classID;
    // SetHideFlags keeps the low six bits: 0xFFEA & 0x3F gives 0x2A.
    int expectedHideFlags;
};

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class ObjectHeader : public testing::TestWithParam<HeaderCase> {};

// Each field is set after the others hold all ones, and must not disturb them.
TEST_P(ObjectHeader, FieldsReadBackWithoutDisturbingEachOther)
{
    const HeaderCase& c = GetParam();
    // 0x7FF sets all 11 class-ID bits. With a 12-bit label, 6 hide flags, the persistent bit and
    // the two bits checked at the end, that makes 32.
    HeaderProbe object(c.label, 0x7FF);
    Object::CalculateCachedClassID(&object);
    object.SetHideFlags(0x3F);
    object.SetIsPersistent(true);

    object.SetHideFlags(c.hideFlags);
    object.SetIsPersistent(c.persistent);
    // Changing the reported ID does not touch the header. The cached value follows only when
    // CalculateCachedClassID runs again.
    object.m_ReportedClassID = c.classID;
    Object::CalculateCachedClassID(&object);

    EXPECT_EQ(object.GetMemoryLabel(), c.label);
    EXPECT_EQ(object.GetHideFlags(), c.expectedHideFlags);
    EXPECT_EQ(object.IsPersistent(), c.persistent);
    EXPECT_EQ(object.GetClassID(), c.classID);
    // Bits 12 and 13, just above the label, must still be zero after the setters have run.
    EXPECT_EQ((ObjectHeaderTestAccess::Bits(object) >> 12) & 3u, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ObjectHeader,
    testing::Values(HeaderCase{"AllSet", 0xFFF, 0x3F, true, 0x7FF, 0x3F},
                    HeaderCase{"LabelOnly", 0xABC, 0, false, 0, 0},
                    HeaderCase{"HideFlags", 0xFFF, 0x15, true, 0x7FF, 0x15},
                    HeaderCase{"HideFlagsKeepLowSixBits", 0xFFF, 0xFFEA, true, 0x7FF, 0x2A},
                    HeaderCase{"NotPersistent", 0xFFF, 0x3F, false, 0x7FF, 0x3F},
                    HeaderCase{"ClassID", 0xFFF, 0x3F, true, 130, 0x3F},
                    HeaderCase{"ClassIDZero", 0x001, 0x3F, true, 0, 0x3F}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(ObjectHeaderConstruction, ClearsEverythingButTheLabel)
{
    // The memory is filled with ones before construction, so a field the constructor forgets to
    // clear shows up as nonzero. Placement new needs the alignment given here.
    alignas(HeaderProbe) unsigned char storage[sizeof(HeaderProbe)];
    std::memset(storage, 0xFF, sizeof(storage));
    HeaderProbe* object = new (storage) HeaderProbe(kMemBaseObject, 18);

    EXPECT_EQ(object->GetMemoryLabel(), kMemBaseObject);
    EXPECT_EQ((ObjectHeaderTestAccess::Bits(*object) >> 12) & 3u, 0u);
    EXPECT_EQ(object->GetHideFlags(), 0);
    EXPECT_FALSE(object->IsPersistent());
    EXPECT_EQ(object->GetInstanceID(), 0);
    EXPECT_EQ(object->GetCachedScriptingObject(), nullptr);
    EXPECT_EQ(object->GetCachedScriptingObjectGCHandle(), 0);
    // The object lives in a stack buffer, so its destructor is called directly and nothing is
    // freed.
    object->~HeaderProbe();
}
}
