#include <gtest/gtest.h>

#include <vector>

#include "ObjectTestSupport.h"
#include "Runtime/BaseClasses/InstanceIDHashMap.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Serialize/PersistentManager.h"

namespace
{
std::vector<Object*> gProduced;

int ProduceID()
{
    Object* object = Object::Produce(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
    EXPECT_NE(object, nullptr);
    if (object == nullptr)
        return 0;
    gProduced.push_back(object);
    EXPECT_EQ(Object::IDToPointer(object->GetInstanceID()), object);
    return object->GetInstanceID();
}

// The only test of this program: the map and the counter's whole history from process start.
TEST(InstanceIDs, CountDownFromMinusTenThenFromMinusTenThousand)
{
    InitializeTestClasses();
    ASSERT_NE(Object::ms_IDToPointer, nullptr);
    EXPECT_EQ(Object::ms_IDToPointer->bucket_count(), 131072u);

    // The test script runtime's manager took -12 at start-up.
    ASSERT_NE(GetScriptingManagerPtr(), nullptr);
    EXPECT_EQ(GetScriptingManagerPtr()->GetInstanceID(), -12);
    EXPECT_EQ(ProduceID(), -14);
    EXPECT_EQ(ProduceID(), -16);
    // A failed production takes no ID.
    EXPECT_EQ(Object::Produce(ClassID(NamedObject), 0, kMemBaseObject, kCreateObjectDefault), nullptr);
    EXPECT_EQ(ProduceID(), -18);

    GetPersistentManager().DoneLoadingManagers();
    EXPECT_EQ(ProduceID(), -10002);
    EXPECT_EQ(ProduceID(), -10004);

    // Already below -10000: the counter stays.
    Object::DoneLoadingManagers();
    EXPECT_EQ(ProduceID(), -10006);

    for (Object* object : gProduced)
        DestroySingleObject(object);
}
}
