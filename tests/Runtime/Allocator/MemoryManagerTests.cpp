/*
 * Exercises the active memory manager through its public calls, from sizes, alignments and label
 * routing to reallocation, failure reports and the global new and delete. The tests share one
 * process-wide manager that the fixture starts when needed and leaves running, so allocation
 * counts are compared with a value read beforehand, not with zero. Owner finds the allocator that
 * contains a pointer, which shows where a block really went whatever label was passed. Tests that
 * read console output must finish one capture before starting the next, because gtest allows a
 * single stdout capture at a time.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "tests/Runtime/Allocator/MemoryManagerTestFixture.h"

namespace
{
// 2^50 bytes is far beyond what a request here can get, yet far enough below the top of a 64-bit
// size_t that adding padding does not wrap it to a small size.
const size_t kImpossibleSize = size_t(1) << 50;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int CountOccurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}
}

// The alias gives these tests their own suite name while they keep the shared fixture's set-up.
typedef ActiveMemoryManager MemoryManagerTest;

TEST_F(MemoryManagerTest, SizeAndAlignmentRules)
{
    struct Case { size_t size; size_t align; size_t servedSize; size_t servedAlign; };
    // The expected values fit rounding up to a multiple of 16 with 16 as the minimum: 0, 4 and 8
    // become 16, and 20 becomes 32. A size of 0 is served as 1 byte, so the caller still gets a
    // real block to release.
    const Case cases[] = {
        { 0, 4, 1, 16 }, { 10, 4, 10, 16 }, { 10, 8, 10, 16 }, { 10, 16, 10, 16 }, { 10, 0, 10, 16 },
        { 10, 32, 10, 32 }, { 10, 20, 10, 32 }, { 10, 256, 10, 256 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.size << " at " << c.align);
        EXPECT_EQ(MemoryManager::RoundAlignment(c.align), c.servedAlign);
        void* p = Manager().Allocate(c.size, c.align, kMemDefault);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % c.servedAlign, 0u);
        // The size reported is the one served, without alignment padding: 10 bytes at 256 still
        // report 10.
        EXPECT_EQ(Allocator(kMemDefault)->GetPtrSize(p), c.servedSize);
        Manager().Deallocate(p, kMemDefault);
    }

    // An alignment that rounds to a non-power of two is refused.
    testing::internal::CaptureStdout();
    // 48 is already a multiple of 16, so rounding leaves it at 48, which fails the power-of-two
    // check.
    EXPECT_EQ(Manager().Allocate(10, 48, kMemDefault), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("not a power of two"), std::string::npos);
}

TEST_F(MemoryManagerTest, LabelsReachTheirAllocators)
{
    const char* const registered[] = { "ALLOC_DEFAULT", "ALLOC_TEMP_JOB", "IOS new_delete", "ALLOC_GAMEOBJECT",
                                       "ALLOC_GFX", "ALLOC_PROFILER" };
    // This is an assertion so that the loop below does not ask for an index past the end of a
    // shorter list. The order of the names matters as well as their number.
    ASSERT_EQ(Manager().GetAllocatorCount(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(Manager().GetAllocatorAtIndex(i)->GetName(), registered[i]);
    // The fallback has its own getter and is not one of the six registered allocators.
    EXPECT_STREQ(Manager().GetFallbackAllocator()->GetName(), "ALLOC_FALLBACK");

    struct Case { MemLabelId label; const char* allocator; };
    const Case cases[] = {
        { kMemDefault, "ALLOC_DEFAULT" }, { kMemNewDelete, "IOS new_delete" }, { kMemBaseObject, "ALLOC_GAMEOBJECT" },
        { kMemDynamicGeometry, "ALLOC_GFX" }, { kMemVertexData, "ALLOC_GFX" }, { kMemImmediateGeometry, "ALLOC_GFX" },
        { kMemGeometry, "ALLOC_GFX" }, { kMemBatchedGeometry, "ALLOC_GFX" }, { kMemTexture, "ALLOC_GFX" },
        { kMemParticles, "ALLOC_DEFAULT" }, { kMemProfiler, "ALLOC_PROFILER" }, { kMemMemoryProfiler, "ALLOC_PROFILER" },
        { kMemMemoryProfilerString, "ALLOC_PROFILER" }, { kMemSTL, "ALLOC_DEFAULT" }, { kMemManager, "ALLOC_DEFAULT" },
        // The main thread's stack, the job temporaries, and the default allocator for overflow.
        { kMemTempAlloc, "ALLOC_TEMP_THREAD" }, { kMemTempJobAlloc, "ALLOC_TEMP_JOB" }, { kMemTempOverflow, "ALLOC_DEFAULT" },
        { kMemInvalidAlloc, "ALLOC_DEFAULT" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(MemLabelName[c.label]);
        void* p = Manager().Allocate(64, 16, c.label);
        ASSERT_NE(p, nullptr);
        // The owner must be looked up while the block is alive. The search also has to find
        // ALLOC_TEMP_THREAD, which is not in the registered list above.
        BaseAllocator* owner = Owner(p);
        ASSERT_NE(owner, nullptr);
        EXPECT_STREQ(owner->GetName(), c.allocator);
        size_t before = owner->GetNumberOfAllocations();
        Manager().Deallocate(p, c.label);
        EXPECT_EQ(owner->GetNumberOfAllocations(), before - 1);
    }
}

TEST_F(MemoryManagerTest, TemporaryLabels)
{
    struct Case { MemLabelId label; bool temporary; };
    // The temporary range is 90 to 92. Its neighbours 89 and 93 catch an off-by-one at either end,
    // and 103 and -1 lie outside the named labels.
    const Case cases[] = { { 90, true }, { 91, true }, { 92, true }, { 0, false }, { 2, false }, { 89, false },
                           { 93, false }, { 102, false }, { 103, false }, { -1, false } };
    for (const Case& c : cases)
        EXPECT_EQ(Manager().IsTemporaryLabel(c.label), c.temporary) << c.label;
    ASSERT_NE(Manager().GetFrameTempAllocator(), nullptr);
    EXPECT_STREQ(Manager().GetFrameTempAllocator()->GetName(), "ALLOC_TEMP_THREAD");

    // On a thread without a temporary stack, a temporary block is served by the default allocator and released
    // under its own label.
    std::thread noStack([] {
        BaseAllocator* defaultAllocator = Allocator(kMemDefault);
        size_t before = defaultAllocator->GetNumberOfAllocations();
        void* p = Manager().Allocate(100, 16, kMemTempAlloc);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Owner(p), defaultAllocator);
        // Growing from 100 to 300 bytes under the temporary label must keep working although this
        // thread has no stack to move the block to.
        p = Manager().Reallocate(p, 300, 16, kMemTempAlloc);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Owner(p), defaultAllocator);
        Manager().Deallocate(p, kMemTempAlloc);
        EXPECT_EQ(defaultAllocator->GetNumberOfAllocations(), before);
    });
    noStack.join();
}

TEST_F(MemoryManagerTest, ReleaseByAnyLabelFindsTheOwner)
{
    // There is nothing to compare here: releasing null has to return quietly whatever the label
    // is, including 103 and 600 from the custom range and -1.
    for (MemLabelId label : { 0, 2, 43, 90, 91, 92, 102, 103, 600, -1 })
        Manager().Deallocate(nullptr, label);

    BaseAllocator* gameObject = Allocator(kMemBaseObject);
    size_t before = gameObject->GetNumberOfAllocations();
    void* p = Manager().Allocate(64, 16, kMemBaseObject);
    // The label is deliberately not the one used to allocate. The game object count returning to
    // its old value shows that the owner is found from the address and the label does not decide.
    Manager().Deallocate(p, kMemDefault);
    EXPECT_EQ(gameObject->GetNumberOfAllocations(), before);

    p = Manager().Allocate(64, 16, kMemBaseObject);
    Manager().Deallocate(p);
    EXPECT_EQ(gameObject->GetNumberOfAllocations(), before);

    // Nobody owns it: logged and left alone.
    int onStack = 0;
    testing::internal::CaptureStdout();
    Manager().Deallocate(&onStack, kMemDefault);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no allocator owns it"), std::string::npos);
}

TEST_F(MemoryManagerTest, ReallocateMovesBetweenAllocators)
{
    BaseAllocator* defaultAllocator = Allocator(kMemDefault);
    BaseAllocator* gameObject = Allocator(kMemBaseObject);
    size_t defaultBefore = defaultAllocator->GetNumberOfAllocations();
    size_t gameObjectBefore = gameObject->GetNumberOfAllocations();

    struct Step { size_t size; MemLabelId label; const char* allocator; };
    // Each step reallocates the result of the one before, so a single block travels through four
    // allocators and then grows in the last one.
    const Step steps[] = {
        { 50, kMemBaseObject, "ALLOC_GAMEOBJECT" },  // shrinks while moving
        { 400, kMemTexture, "ALLOC_GFX" },           // grows while moving
        { 500, kMemNewDelete, "IOS new_delete" },
        { 600, kMemDefault, "ALLOC_DEFAULT" },
        { 700, kMemDefault, "ALLOC_DEFAULT" },       // stays
    };
    unsigned char* p = (unsigned char*)Manager().Allocate(100, 16, kMemDefault);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i)
        p[i] = (unsigned char)(i + 1);
    // Counts the leading bytes that still hold the original pattern. It drops from 100 to 50 in
    // the first step and stays there, because the bytes gained by later growth have no defined
    // content.
    size_t valid = 100;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.allocator);
        unsigned char* q = (unsigned char*)Manager().Reallocate(p, s.size, 16, s.label);
        ASSERT_NE(q, nullptr);
        EXPECT_STREQ(Owner(q)->GetName(), s.allocator);
        valid = std::min(valid, s.size);
        for (size_t i = 0; i < valid; ++i)
            ASSERT_EQ(q[i], (unsigned char)(i + 1));
        p = q;
    }
    EXPECT_EQ(gameObject->GetNumberOfAllocations(), gameObjectBefore);
    // The block ends its journey in the default allocator, hence one more than before. The game
    // object allocator it passed through must be back at its old count, which shows that moving
    // releases the source block.
    EXPECT_EQ(defaultAllocator->GetNumberOfAllocations(), defaultBefore + 1);

    // Failures leave the block where it was: in place, and when moving (silently with the option).
    testing::internal::CaptureStdout();
    // On failure the old block is still valid and still the caller's, so p must not be overwritten
    // with the null result.
    EXPECT_EQ(Manager().Reallocate(p, kImpossibleSize, 16, kMemDefault), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not allocate memory"), std::string::npos);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Manager().Reallocate(p, kImpossibleSize, 16, kMemBaseObject, kAllocateOptionReturnNullIfOutOfMemory),
              nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Owner(p), defaultAllocator);
    // With valid at 50 this reads p[49], which was filled with 50, so the contents survived both
    // failures.
    EXPECT_EQ(p[valid - 1], (unsigned char)valid);

    // Size 0 releases the block and returns null. Null therefore has two meanings for a caller:
    // after a failed request the old block must still be released, after size 0 it must not be
    // touched again.
    EXPECT_EQ(Manager().Reallocate(p, 0, 16, kMemDefault), nullptr);
    EXPECT_EQ(defaultAllocator->GetNumberOfAllocations(), defaultBefore);
}

TEST_F(MemoryManagerTest, OutOfMemoryReport)
{
    struct Case { MemLabelId label; const char* name; };
    // Labels from 103 on are reported as "Custom", whatever their number.
    const Case cases[] = { { kMemTexture, "Texture" }, { kMemBaseObject, "BaseObject" }, { 103, "Custom" },
                           { 700, "Custom" } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Custom labels have no allocator: every request under them fails.
        size_t size = c.label >= 103 ? 10 : kImpossibleSize;
        testing::internal::CaptureStdout();
        EXPECT_EQ(Manager().Allocate(size, 8, c.label, kAllocateOptionNone, "Some/File.cpp", 42), nullptr);
        std::string output = testing::internal::GetCapturedStdout();

        // The text is compared character by character, so wording in the manager's report and here
        // must change together. The request asks for alignment 8 but the report shows 16, the
        // rounded value.
        std::string expectedStart = "Could not allocate memory: System out of memory!\n"
                                    "Trying to allocate: " + std::to_string(size) +
                                    "B with 16 alignment. MemoryLabel: " + c.name + "\n"
                                    "Allocation happend at: Line:42 in Some/File.cpp\n"
                                    "Memory overview\n\n";
        EXPECT_EQ(output.compare(0, expectedStart.size(), expectedStart), 0) << output;
        // Printed to the console and logged: each copy lists every registered allocator.
        int reports = CountOccurrences(output, "Could not allocate memory");
        // The number of copies is left open, but it must match the allocator lines: with six
        // allocators, two copies need twelve.
        EXPECT_GE(reports, 1);
        EXPECT_EQ(CountOccurrences(output, " ] used: "), reports * Manager().GetAllocatorCount());

        BaseAllocator* gameObject = Allocator(kMemBaseObject);
        // These figures are read after the report was printed. They still match because the
        // strings built in between take their memory from global new, which is routed to a
        // different allocator.
        std::string line = "[ ALLOC_GAMEOBJECT ] used: " + std::to_string(gameObject->GetAllocatedMemorySize()) +
                           "B | peak: " + std::to_string(gameObject->GetPeakAllocatedMemorySize()) +
                           "B | reserved: " + std::to_string(gameObject->GetReservedMemorySize()) + "B \n";
        EXPECT_NE(output.find(line), std::string::npos) << output;
    }

    // The "may fail" option: null without a report.
    testing::internal::CaptureStdout();
    // Both kinds of failure are covered: a request too large for its allocator, and a label that
    // has no allocator at all.
    EXPECT_EQ(Manager().Allocate(kImpossibleSize, 16, kMemDefault, kAllocateOptionReturnNullIfOutOfMemory), nullptr);
    EXPECT_EQ(Manager().Allocate(10, 16, 103, kAllocateOptionReturnNullIfOutOfMemory), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(MemoryManagerTest, GlobalNewAndDeleteGoThroughTheManager)
{
    BaseAllocator* newDelete = Allocator(kMemNewDelete);
    size_t before = newDelete->GetNumberOfAllocations();

    // The alignment of 128 makes the compiler choose the aligned forms of new and delete. It also
    // pads sizeof(Wide) from 200 to 256, so each element of the array stays aligned.
    struct alignas(128) Wide { char bytes[200]; };
    int* single = new int(5);
    int* array = new int[100];
    Wide* wide = new Wide;
    Wide* wideArray = new Wide[3];
    int* noThrow = new (std::nothrow) int(7);
    // C++ requires a non-null pointer even for zero bytes, so this counts as a sixth allocation
    // and has to be released like the others.
    void* empty = ::operator new(0);
    for (const void* p : { (const void*)single, (const void*)array, (const void*)wide, (const void*)wideArray,
                           (const void*)noThrow, (const void*)empty })
        EXPECT_EQ(Owner(p), newDelete) << p;
    EXPECT_EQ((uintptr_t)wide % 128, 0u);
    EXPECT_EQ((uintptr_t)wideArray % 128, 0u);
    EXPECT_EQ(newDelete->GetNumberOfAllocations(), before + 6);

    delete single;
    delete[] array;
    delete wide;
    delete[] wideArray;
    delete noThrow;
    ::operator delete(empty, size_t(0));
    EXPECT_EQ(newDelete->GetNumberOfAllocations(), before);

    // Standard containers and engine strings are counted where their labels route.
    KorvaStr text(1000, 'x');
    // A string this long needs a heap block. Engine strings go to the default allocator, while the
    // vector below uses std::allocator and so ends up in global new.
    EXPECT_EQ(Owner(text.data()), Allocator(kMemDefault));
    std::vector<int> numbers(1000);
    EXPECT_EQ(Owner(numbers.data()), newDelete);

    // Exhaustion: the throwing form throws, the non-throwing one gives null.
    testing::internal::CaptureStdout();
    // The cast to void discards the result, which is never produced when the call throws.
    EXPECT_THROW((void)::operator new(kImpossibleSize), std::bad_alloc);
    EXPECT_EQ(::operator new(kImpossibleSize, std::nothrow), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("MemoryLabel: NewDelete"), std::string::npos);
}

TEST_F(MemoryManagerTest, FrameMaintenanceAndThreadHooksAreHarmless)
{
    Manager().FrameMaintenance(false);
    Manager().ThreadTempAllocFrameMaintenance();
    Manager().SetTempAllocatorSize(0x40000);
    // The two calls form a pair and must stay together, since the rest of the test, and gtest
    // itself, still allocates on this thread.
    MemoryManager::DisallowAllocationsOnThisThread();
    MemoryManager::ReallowAllocationsOnThisThread();
    // A second initialisation on the main thread rebuilds nothing.
    Manager().ThreadInitialize(0);
    EXPECT_EQ(Manager().GetAllocatorCount(), 6);
    EXPECT_TRUE(Manager().IsActive());
}
