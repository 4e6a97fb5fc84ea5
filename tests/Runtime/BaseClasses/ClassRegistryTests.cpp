/*
 * Checks the class registry held in static members of Object: lookups by ID and by name, base
 * links, the derived-class bit table, and the per-class callbacks. The fixture registers the test
 * classes before each test, and the tests then query the result through Object's static functions.
 * Callback tests record what ran in one shared list, which they clear before each pass. The last
 * test examines the static class list instead, for unique IDs and bases that can be found.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ObjectTestSupport.h"

namespace
{
class ClassRegistry : public testing::Test
{
protected:
    void SetUp() override { InitializeTestClasses(); }
};

TEST_F(ClassRegistry, EngineClassesCarryTheirListedIDsBasesAndFlags)
{
    // A baseClassID of -1 means that the class has no base.
    struct Row { int classID; const char* name; int baseClassID; bool isAbstract; };
    const Row rows[] = {
        {ClassID(Object), "Object", -1, true},
        {ClassID(EditorExtension), "EditorExtension", ClassID(Object), false},
        {ClassID(NamedObject), "NamedObject", ClassID(EditorExtension), true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Object::RTTI* rtti = Object::ClassIDToRTTI(row.classID);
        // A fatal check, because the lines below dereference rtti; it ends the test, so later rows
        // are then not checked.
        ASSERT_NE(rtti, nullptr);
        EXPECT_EQ(rtti->classID, row.classID);
        EXPECT_STREQ(Object::ClassIDToString(row.classID), row.name);
        EXPECT_EQ(Object::StringToClassID(row.name), row.classID);
        // A null base is turned into -1 here so that Object's row compares like the others.
        EXPECT_EQ(rtti->base != nullptr ? rtti->base->classID : -1, row.baseClassID);
        EXPECT_EQ(rtti->isAbstract, row.isAbstract);
        // Only Object has no factory; abstract classes have one that makes nothing.
        EXPECT_EQ(rtti->factory == nullptr, row.classID == ClassID(Object));
    }
    EXPECT_EQ(Object::ClassIDToRTTI(ClassID(EditorExtension))->size, (int)sizeof(EditorExtension));
    EXPECT_EQ(Object::GetSuperClassID(ClassID(EditorExtension)), ClassID(Object));
    // Object is its own superclass here although its RTTI base is null. A loop over
    // GetSuperClassID must therefore stop at Object; it would never meet -1.
    EXPECT_EQ(Object::GetSuperClassID(ClassID(Object)), ClassID(Object));
    EXPECT_EQ(Object::GetSuperClassID(ClassID(NamedObject)), ClassID(EditorExtension));
}

TEST_F(ClassRegistry, UnknownClassesGiveEmptyNameMinusOneAndNull)
{
    // 7 and 298 lie inside the table but have no class, -1 lies below it, 301 is the first ID past
    // its end and 5000 is far beyond. Giving a test class the ID 7 or 298 would break this test.
    const int unknownIDs[] = {-1, 7, 298, 301, 5000};
    for (int classID : unknownIDs)
    {
        EXPECT_STREQ(Object::ClassIDToString(classID), "") << classID;
        EXPECT_EQ(Object::ClassIDToRTTI(classID), nullptr) << classID;
    }
    EXPECT_EQ(Object::StringToClassID("NoSuchClass"), -1);
    EXPECT_EQ(Object::StringToClassID(""), -1);
    EXPECT_EQ(Object::StringToClassID(nullptr), -1);
}

TEST_F(ClassRegistry, DerivedTableHoldsEveryAncestorAndTheClassItself)
{
    // The limit is exclusive: 300 is the highest ID the table covers.
    EXPECT_EQ(Object::ms_MaxClassID, 301);
    ASSERT_NE(Object::ms_IsDerivedFromBitMap, nullptr);
    // 301 * 301 is 90601 bits. 2831 words hold 90592 of them, and the 9 left over need one more
    // word.
    EXPECT_EQ(Object::ms_IsDerivedFromBitMap->size(), 2832u); // 301 * 301 bits in 32-bit words

    const int registered[] = {ClassID(Object), ClassID(EditorExtension), ClassID(NamedObject), kTestBaseClassID,
                              kTestAbstractClassID, kTestConcreteClassID, kTestNamedClassID,
                              kTestOrphanLeafClassID, kTestOrphanBaseClassID};
    for (int c : registered)
        EXPECT_TRUE(Object::IsDerivedFromClassID(c, c)) << c;

    // The first argument is the class asked about and the second is the possible ancestor, so
    // swapping them turns true into false, as the line for the abstract and concrete classes below
    // shows.
    EXPECT_TRUE(Object::IsDerivedFromClassID(kTestConcreteClassID, kTestAbstractClassID));
    EXPECT_TRUE(Object::IsDerivedFromClassID(kTestConcreteClassID, ClassID(EditorExtension)));
    EXPECT_TRUE(Object::IsDerivedFromClassID(kTestConcreteClassID, ClassID(Object)));
    EXPECT_TRUE(Object::IsDerivedFromClassID(kTestNamedClassID, ClassID(NamedObject)));
    EXPECT_FALSE(Object::IsDerivedFromClassID(kTestAbstractClassID, kTestConcreteClassID));
    EXPECT_FALSE(Object::IsDerivedFromClassID(kTestNamedClassID, kTestBaseClassID));
    EXPECT_FALSE(Object::IsDerivedFromClassID(ClassID(Object), ClassID(EditorExtension)));
}

// Class IDs read from files may be anything: outside the table the answer is false, not a stray read.
TEST_F(ClassRegistry, DerivationTestOfOutOfRangeIDsIsFalse)
{
    // The last entry is the lowest int, written as a subtraction because the literal 2147483648
    // doesn't fit in an int.
    const int outside[] = {-1, 301, 65535, -2147483647 - 1};
    for (int id : outside)
    {
        EXPECT_FALSE(Object::IsDerivedFromClassID(id, ClassID(Object))) << id;
        EXPECT_FALSE(Object::IsDerivedFromClassID(ClassID(EditorExtension), id)) << id;
        // Even an ID compared with itself gives false out here, so "a class derives from itself"
        // holds only for registered classes.
        EXPECT_FALSE(Object::IsDerivedFromClassID(id, id)) << id;
    }
}

TEST_F(ClassRegistry, FindAllDerivedClassesWalksInAscendingOrder)
{
    std::vector<int> all;
    Object::FindAllDerivedClasses(kTestBaseClassID, all, false);
    // The class asked about is part of its own result.
    EXPECT_EQ(all, (std::vector<int>{kTestBaseClassID, kTestAbstractClassID, kTestConcreteClassID}));

    std::vector<int> concrete;
    // True leaves out abstract classes but doesn't stop at them: the concrete class is still found
    // below the abstract one.
    Object::FindAllDerivedClasses(kTestBaseClassID, concrete, true);
    EXPECT_EQ(concrete, (std::vector<int>{kTestBaseClassID, kTestConcreteClassID}));

    // Appends to what the vector holds.
    Object::FindAllDerivedClasses(kTestNamedClassID, concrete, true);
    EXPECT_EQ(concrete, (std::vector<int>{kTestBaseClassID, kTestConcreteClassID, kTestNamedClassID}));

    std::vector<int> everything;
    Object::FindAllDerivedClasses(ClassID(Object), everything, false);
    EXPECT_TRUE(std::is_sorted(everything.begin(), everything.end()));
    EXPECT_EQ(everything.front(), ClassID(Object));
}

TEST_F(ClassRegistry, SecondRegistrationOfAClassIsIgnoredSilently)
{
    // The recorder has to exist before the call, or the check for an empty log would prove
    // nothing.
    LogRecorder log;
    Object::RegisterClass(kTestBaseClassID, ClassID(Object), "Impostor", 4, nullptr, true);
    EXPECT_STREQ(Object::ClassIDToString(kTestBaseClassID), "TestBaseObject");
    // The rejected name must not reach the name lookup either, or "Impostor" would resolve to the
    // test class.
    EXPECT_EQ(Object::StringToClassID("Impostor"), -1);
    EXPECT_FALSE(Object::ClassIDToRTTI(kTestBaseClassID)->isAbstract);
    EXPECT_TRUE(log.Entries().empty());
}

std::vector<int> gInitializeCalls;
// The callbacks take no arguments, so each N gives a separate function whose number identifies the
// record that ran.
template<int N> void RecordInitialize() { gInitializeCalls.push_back(N); }

TEST_F(ClassRegistry, SecondCallbackRecordLogsAndReplacesTheFirst)
{
    gInitializeCalls.clear();
    {
        LogRecorder log;
        RegisterInitializeClassCallback(299, nullptr, RecordInitialize<1>, nullptr, nullptr);
        EXPECT_TRUE(log.Entries().empty());
        // The same ID again: the call logs one error, yet the newer callback takes effect.
        RegisterInitializeClassCallback(299, nullptr, RecordInitialize<2>, nullptr, nullptr);
        EXPECT_EQ(log.Entries().size(), 1u);
        EXPECT_TRUE(log.Contains("ClassID: 299 is already registered. ClassID's have to be unique", 0x8011));
    }
    Object::CallInitializeClass();
    // Counting looks at these two numbers alone, so entries that other records add to the list
    // don't matter.
    EXPECT_EQ(std::count(gInitializeCalls.begin(), gInitializeCalls.end(), 1), 0);
    EXPECT_EQ(std::count(gInitializeCalls.begin(), gInitializeCalls.end(), 2), 1);
}

TEST_F(ClassRegistry, ClassCallbacksRunInAscendingClassID)
{
    gInitializeCalls.clear();
    // Recorded out of order, on IDs no other test uses.
    RegisterInitializeClassCallback(297, nullptr, RecordInitialize<297>, RecordInitialize<-297>, nullptr);
    // This record has no post-initialize callback, so 280 must be missing from the second list
    // below.
    RegisterInitializeClassCallback(280, nullptr, RecordInitialize<280>, nullptr, nullptr);
    RegisterInitializeClassCallback(290, nullptr, RecordInitialize<290>, RecordInitialize<-290>, nullptr);

    Object::CallInitializeClass();
    // Records made by other tests may run in the same pass, so the list is filtered to these three
    // IDs before the order is compared.
    std::vector<int> ours;
    for (int id : gInitializeCalls)
        if (id == 280 || id == 290 || id == 297)
            ours.push_back(id);
    EXPECT_EQ(ours, (std::vector<int>{280, 290, 297}));

    gInitializeCalls.clear();
    Object::CallPostInitializeClass();
    // The order follows the class ID, not the negative marker. This list is compared whole, so
    // another test that records a number from a post-initialize callback would break it.
    EXPECT_EQ(gInitializeCalls, (std::vector<int>{-290, -297}));
}

TEST_F(ClassRegistry, RegisteringAClassRegistersItsMissingBaseFirst)
{
    // Only the leaf's record was made; its register callback registered the base it names.
    Object::RTTI* rtti = Object::ClassIDToRTTI(kTestOrphanLeafClassID);
    ASSERT_NE(rtti, nullptr);
    std::vector<int> chain;
    // The walk ends at Object, whose base is null.
    for (Object::RTTI* walk = rtti; walk != nullptr; walk = walk->base)
        chain.push_back(walk->classID);
    EXPECT_EQ(chain, (std::vector<int>{kTestOrphanLeafClassID, kTestOrphanBaseClassID, ClassID(EditorExtension),
                                       ClassID(Object)}));
    // The base registered on demand must be in the derived table too, not just linked through
    // RTTI.
    EXPECT_TRUE(Object::IsDerivedFromClassID(kTestOrphanLeafClassID, kTestOrphanBaseClassID));
    EXPECT_TRUE(Object::IsDerivedFromClassID(kTestOrphanBaseClassID, kTestOrphanBaseClassID));
}

TEST_F(ClassRegistry, ClassListHoldsEveryEngineClassOnce)
{
    std::vector<int> ids;
    for (const ClassListEntry& entry : kClassList)
    {
        ids.push_back(entry.classID);
        // Every base is itself in the list, except Object's none.
        if (entry.classID != ClassID(Object))
        {
            EXPECT_NE(FindClassListEntry(entry.baseClassID), nullptr) << entry.name;
        }
        EXPECT_LT(entry.classID, kClassIDCount);
    }
    // adjacent_find sees only equal neighbours, so a sorted copy is needed: 5, 1, 5 becomes 1, 5,
    // 5 and the duplicate shows.
    std::vector<int> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // Adding a class to the list or removing one means changing this number.
    EXPECT_EQ(ids.size(), 137u);
    EXPECT_EQ(ClassListBaseID(ClassID(NamedObject)), ClassID(EditorExtension));
    EXPECT_TRUE(ClassListIsAbstract(ClassID(NamedObject)));
    EXPECT_FALSE(ClassListIsAbstract(ClassID(EditorExtension)));
    EXPECT_TRUE(ClassListIsAbstract(ClassID(Behaviour)));
}
}
