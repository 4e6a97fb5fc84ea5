/*
 * Runs script coroutines through the runtime's invoke calls and checks what a caller of
 * IEnumerator sees. A body does nothing until the first MoveNext, then runs to its next yield,
 * whose value Current returns, until it ends, throws or is disposed. Most checks go through a
 * small struct that keeps an enumerator together with its resolved methods. The last test leaves
 * suspended bodies to the collector and counts the destroyed locals, which requires a collection
 * first and then a finalizer call on the main thread.
 */
#include "TestAssemblies.h"

#include <thread>

#include "Platform/ScriptRuntime/ScriptCoroutine.h"

using namespace testscripts;

namespace
{
struct Enumerator
{
    BrannocObject* object;
    BrannocMethod* moveNext;
    BrannocMethod* current;
};

// Looks the implementations up the way the engine does: by the IEnumerator methods on the object.
Enumerator Resolve(BrannocObject* enumerator)
{
    return {enumerator, brannoc_object_get_virtual_method(enumerator, brannoc::Core().IEnumerator_MoveNext),
            brannoc_object_get_virtual_method(enumerator, brannoc::Core().IEnumerator_get_Current)};
}

// Reads the boxed bool as one byte. A null result, as after an exception, also counts as false, so
// a caller that must tell a finished body from a throwing one has to pass exception.
bool MoveNext(const Enumerator& e, BrannocObject** exception = nullptr)
{
    BrannocObject* result = brannoc_runtime_invoke(e.moveNext, e.object, nullptr, exception);
    return result != nullptr && brannoc::Unbox<uint8_t>(result) != 0;
}

// Null is ambiguous: it is the answer for a yielded null as well as after the end of the body.
BrannocObject* Current(const Enumerator& e)
{
    return brannoc_runtime_invoke(e.current, e.object, nullptr, nullptr);
}

TEST_F(ScriptRuntimeTest, CoroutineBodyRunsStepByStepBehindIEnumerator)
{
    Player* player = brannoc::New<Player>(classes->Player);
    int32_t steps = 3;
    void* args[] = {&steps};
    BrannocObject* enumerator = brannoc_runtime_invoke(MethodOf(classes->Player, "Walk", 1), player, args, nullptr);
    ASSERT_NE(enumerator, nullptr);
    EXPECT_TRUE(brannoc_class_is_subclass_of(brannoc_object_get_class(enumerator), brannoc::Core().IEnumerator, 1));
    EXPECT_TRUE(brannoc_class_is_subclass_of(brannoc_object_get_class(enumerator), brannoc::Core().IDisposable, 1));
    const Enumerator e = Resolve(enumerator);
    ASSERT_NE(e.moveNext, nullptr);
    ASSERT_NE(e.current, nullptr);
    EXPECT_EQ(player->score, 0); // nothing runs before the first step

    // Walk adds to the score before it yields, and it yields the zero-based step: the first
    // MoveNext leaves score 1 and Current 0.
    for (int32_t i = 0; i < steps; ++i)
    {
        ASSERT_TRUE(MoveNext(e));
        EXPECT_EQ(player->score, i + 1);
        BrannocObject* current = Current(e);
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(brannoc::Unbox<int32_t>(current), i);
    }
    EXPECT_FALSE(MoveNext(e));
    EXPECT_EQ(Current(e), nullptr);
    // A finished body must stay finished: another MoveNext neither restarts it nor changes the
    // score.
    EXPECT_FALSE(MoveNext(e));
    EXPECT_EQ(player->score, steps);
}

TEST_F(ScriptRuntimeTest, ExceptionInsideACoroutineBodyComesOutOfMoveNext)
{
    BrannocObject* enumerator = brannoc_runtime_invoke(MethodOf(classes->Player, "Stumble", 0),
                                                       brannoc::NewObject(classes->Player), nullptr, nullptr);
    const Enumerator e = Resolve(enumerator);
    ASSERT_TRUE(MoveNext(e));
    EXPECT_EQ(Current(e), nullptr); // yielded null
    BrannocObject* exception = nullptr;
    EXPECT_FALSE(MoveNext(e, &exception));
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(brannoc_object_get_class(exception), brannoc::Core().InvalidOperationException);
    EXPECT_EQ(brannoc::ToUTF8(brannoc::ExceptionMessage(static_cast<BrannocException*>(exception))), "stumbled");
    EXPECT_EQ(brannoc::ToUTF8(static_cast<BrannocException*>(exception)->stackTrace),
              "System.Runtime.CompilerServices.CoroutineEnumerator:MoveNext()\n");
    // The body is finished.
    EXPECT_FALSE(MoveNext(e, &exception));
    // The variable still held the earlier exception, so null here shows that a successful invoke
    // overwrites it.
    EXPECT_EQ(exception, nullptr);
}

TEST_F(ScriptRuntimeTest, ResetIsRefusedAndDisposeEndsTheBody)
{
    Player* player = brannoc::New<Player>(classes->Player);
    int32_t steps = 5;
    void* args[] = {&steps};
    BrannocObject* enumerator = brannoc_runtime_invoke(MethodOf(classes->Player, "Walk", 1), player, args, nullptr);
    const Enumerator e = Resolve(enumerator);
    ASSERT_TRUE(MoveNext(e));

    BrannocObject* exception = nullptr;
    // The interface method is passed as it is, without Resolve, so the invoke has to find the
    // object's own implementation.
    brannoc_runtime_invoke(brannoc::Core().IEnumerator_Reset, enumerator, nullptr, &exception);
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(brannoc_object_get_class(exception), brannoc::Core().NotSupportedException);

    brannoc_runtime_invoke(brannoc::Core().IDisposable_Dispose, enumerator, nullptr, &exception);
    EXPECT_EQ(exception, nullptr);
    EXPECT_FALSE(MoveNext(e));
    EXPECT_EQ(Current(e), nullptr);
    // Only the one step before Dispose has run, out of five.
    EXPECT_EQ(player->score, 1);
}

// Goes up when a coroutine's local is destroyed, which for a suspended body means its frame was
// freed. A plain int is enough because finalizers do not run on the worker thread.
int gDestroyedLocals = 0;

struct CountsDestruction
{
    ~CountsDestruction() { ++gDestroyedLocals; }
};

// After one step the body waits at the first yield with local alive in its frame, so only
// destroying the frame can raise the counter.
brannoc::ScriptIterator SuspendedBody()
{
    CountsDestruction local;
    co_yield nullptr;
    co_yield nullptr;
}

// Kept out of line so that the enumerator pointers live in a stack frame that is gone before the
// collection; inlined, they could stay visible to the conservative scan.
__attribute__((noinline)) void StartAbandonedCoroutines(int count)
{
    for (int i = 0; i < count; ++i)
    {
        BrannocObject* enumerator = SuspendedBody().GetEnumerator();
        ASSERT_NE(enumerator, nullptr);
        brannoc_runtime_invoke(brannoc::Core().IEnumerator_MoveNext, enumerator, nullptr, nullptr);
    }
}

TEST_F(ScriptRuntimeTest, AbandonedCoroutinesAreFinalizedOnTheMainThreadOnDemand)
{
    const int kCount = 64;
    gDestroyedLocals = 0;
    StartAbandonedCoroutines(kCount);
    brannoc_gc_collect(0);
    EXPECT_EQ(gDestroyedLocals, 0); // nothing runs on the collecting side

    // Another thread may not run finalizers.
    int fromWorker = -1;
    std::thread worker([&] {
        BrannocThread* thread = brannoc_thread_attach(brannoc_domain_get());
        fromWorker = brannoc_gc_invoke_finalizers();
        brannoc_thread_detach(thread);
    });
    worker.join();
    EXPECT_EQ(fromWorker, 0);
    EXPECT_EQ(gDestroyedLocals, 0);

    const int finalized = brannoc_gc_invoke_finalizers();
    // The collector is conservative: a few may stay reachable from stale stack words.
    EXPECT_GE(finalized, kCount / 2);
    EXPECT_GE(gDestroyedLocals, kCount / 2);
    // The upper bound catches a frame that is destroyed twice.
    EXPECT_LE(gDestroyedLocals, kCount);
}
} // namespace
