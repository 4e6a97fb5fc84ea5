#pragma once

#include <string>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"

// Classes on IDs the engine's list leaves free.
enum
{
    kTestBaseClassID = 274,       // EditorExtension -> TestBaseObject
    kTestAbstractClassID = 275,   // TestBaseObject -> TestAbstractObject (abstract)
    kTestConcreteClassID = 276,   // TestAbstractObject -> TestConcreteObject
    kTestNamedClassID = 277,      // NamedObject -> TestNamedAsset
    kTestOrphanLeafClassID = 295, // TestOrphanBase -> TestOrphanLeaf; only the leaf's callbacks are recorded
    kTestOrphanBaseClassID = 296  // EditorExtension -> TestOrphanBase
};

class TestBaseObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestBaseObject, EditorExtension, kTestBaseClassID)
public:
    TestBaseObject(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
};

class TestAbstractObject : public TestBaseObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestAbstractObject, TestBaseObject, kTestAbstractClassID)
public:
    TestAbstractObject(MemLabelId label, ObjectCreationMode mode) : TestBaseObject(label, mode) {}
};

// Counts MainThreadCleanup calls and whether its ID was still mapped then.
class TestConcreteObject : public TestAbstractObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestConcreteObject, TestAbstractObject, kTestConcreteClassID)
public:
    TestConcreteObject(MemLabelId label, ObjectCreationMode mode) : TestAbstractObject(label, mode) {}
    void MainThreadCleanup() override;

    static int s_CleanupCount;
};

class TestNamedAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestNamedAsset, NamedObject, kTestNamedClassID)
public:
    TestNamedAsset(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
};

class TestOrphanBase : public EditorExtension
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestOrphanBase, EditorExtension, kTestOrphanBaseClassID)
public:
    TestOrphanBase(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
};

class TestOrphanLeaf : public TestOrphanBase
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestOrphanLeaf, TestOrphanBase, kTestOrphanLeafClassID)
public:
    TestOrphanLeaf(MemLabelId label, ObjectCreationMode mode) : TestOrphanBase(label, mode) {}
};

void RegisterClass_TestBaseObject();
void RegisterClass_TestAbstractObject();
void RegisterClass_TestConcreteObject();
void RegisterClass_TestNamedAsset();
void RegisterClass_TestOrphanLeaf();

// Registers the engine's and the test classes and initialises them, once per process.
void InitializeTestClasses();

// Records every logged message (text and mode) and keeps them off the console while it lives.
class LogRecorder
{
public:
    struct Entry
    {
        std::string text;
        int mode;
        int instanceID;
        int identifier = 0;
    };

    LogRecorder();
    ~LogRecorder();

    const std::vector<Entry>& Entries() const;
    bool Contains(const std::string& text, int mode) const;
};
