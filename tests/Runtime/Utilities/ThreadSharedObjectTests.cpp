/*
 * Checks reference counting on objects made with KORVA_NEW, which start with a count of one.
 * AddRef and Release change the count, and the release that takes it to zero destroys the object
 * and frees its memory under the label it is given. Counted reports its destruction through an int
 * owned by the test, which stays readable after the object is gone. Observed covers the weak
 * pointer data, which carries its own label.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Runtime/Utilities/ThreadSharedObject.h"
#include "Runtime/Utilities/WeakPtr.h"

namespace
{
struct Payload { int value; };

class Counted : public Payload, public ThreadSharedObject
{
public:
    // The pointed-to counter must outlive the object, because the destructor writes to it.
    explicit Counted(int* destroyed) : m_Destroyed(destroyed) {}
    ~Counted() override { ++*m_Destroyed; }
private:
    int* m_Destroyed;
};

class Observed : public WeakPtrSharedData
{
public:
    // Only remembers the object's address and does not own it, so the test can pass a local
    // variable.
    Observed(MemLabelId label, void* object) : WeakPtrSharedData(label), m_Object(object) {}
    void* GetRawPtr() const override { return m_Object; }
private:
    void* m_Object;
};
}

TEST(ThreadSharedObject, LastReleaseDestroysAndFrees)
{
    // The shared base is not the first base: the release must free the start of the allocation.
    int destroyed = 0;
    Counted* object = KORVA_NEW(Counted, kMemDefault)(&destroyed);
    EXPECT_EQ(object->GetRefCount(), 1);
    object->AddRef();
    // Release takes the same label the object was allocated with.
    object->Release(kMemDefault);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->GetRefCount(), 1);
    object->Release(kMemDefault);
    EXPECT_EQ(destroyed, 1);
}

TEST(ThreadSharedObject, ConcurrentReleasesDestroyOnce)
{
    int destroyed = 0;
    Counted* object = KORVA_NEW(Counted, kMemDefault)(&destroyed);
    const int kThreads = 4, kRefsPerThread = 1000;
    // All references are taken before a thread starts. With the initial one there are 4001, and
    // the threads give back 4000, so none of them can reach zero.
    for (int i = 0; i < kThreads * kRefsPerThread; ++i)
        object->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([object] { for (int i = 0; i < kRefsPerThread; ++i) object->Release(kMemDefault); });
    for (std::thread& t : threads)
        t.join();
    // destroyed is a plain int, so it is read only after the joins.
    EXPECT_EQ(destroyed, 0);
    object->Release(kMemDefault);
    EXPECT_EQ(destroyed, 1);
}

TEST(WeakPtrSharedData, KeepsLabelAndReportsObject)
{
    int target = 0;
    Observed* data = KORVA_NEW(Observed, kMemAudio)(kMemAudio, &target);
    EXPECT_EQ(data->GetRefCount(), 1);
    EXPECT_EQ(data->GetMemoryLabel(), kMemAudio);
    EXPECT_EQ(data->GetRawPtr(), &target);
    // The label is read while the object still exists; the argument is evaluated before Release
    // runs and frees it.
    data->Release(data->GetMemoryLabel());
}
