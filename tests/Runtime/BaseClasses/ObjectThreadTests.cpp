/*
 * Runs object production on two threads at once and checks that no ID is handed out twice and that
 * no object is lost. The loader uses given positive IDs and registers its objects itself, while
 * the main thread takes run-time IDs. Each thread fills its own vector, and the results are
 * compared after the join.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "ObjectTestSupport.h"
#include "Runtime/Allocator/MemoryManager.h"

namespace
{
const int kObjectsPerThread = 2000;
// The loader uses the even IDs 2, 4 and so on up to 2 + 2 * 1999 = 4000. Run-time IDs are
// negative, so the ranges cannot meet.
const int kFirstLoadedID = 2;

// A loading thread produces objects with the IDs of their files and registers them under the lock, while the main
// thread produces run-time objects.
TEST(ObjectThreads, LoadingThreadAndMainThreadProduceUniqueFoundIDs)
{
    InitializeTestClasses();
    std::vector<Object*> loaded(kObjectsPerThread, nullptr);
    std::vector<Object*> created(kObjectsPerThread, nullptr);

    std::thread loader([&loaded]() {
        // A new thread has to be set up with the memory manager before it allocates, and is signed
        // off after its last allocation.
        GetMemoryManager().ThreadInitialize();
        for (int i = 0; i < kObjectsPerThread; ++i)
        {
            Object* object = Object::Produce(kTestConcreteClassID, kFirstLoadedID + 2 * i, kMemBaseObject,
                                             kCreateObjectFromNonMainThread);
            // Stopping here leaves the remaining slots null, which the main thread reports after
            // the join.
            if (object == nullptr)
                break;
            Object::RegisterInstanceID(object);
            loaded[i] = object;
        }
        GetMemoryManager().ThreadCleanup();
    });
    for (int i = 0; i < kObjectsPerThread; ++i)
        created[i] = Object::Produce(kTestConcreteClassID, 0, kMemBaseObject, kCreateObjectDefault);
    // The loaded vector may be read only once the loader has finished.
    loader.join();

    std::set<int> ids;
    for (const std::vector<Object*>* objects : {&loaded, &created})
    {
        for (Object* object : *objects)
        {
            ASSERT_NE(object, nullptr);
            EXPECT_TRUE(ids.insert(object->GetInstanceID()).second) << object->GetInstanceID();
            EXPECT_EQ(Object::IDToPointer(object->GetInstanceID()), object);
        }
    }
    EXPECT_EQ(ids.size(), 2u * kObjectsPerThread);

    for (const std::vector<Object*>* objects : {&loaded, &created})
        for (Object* object : *objects)
            DestroySingleObject(object);
    EXPECT_EQ(Object::FindAllDerivedObjects(kTestConcreteClassID, nullptr, false), 0);
}
}
