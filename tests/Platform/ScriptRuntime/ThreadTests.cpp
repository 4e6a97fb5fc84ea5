/*
 * Checks how threads join the runtime, leave it and get through collections. Each test starts a
 * thread that attaches, or tries to work without attaching, while the main thread stays attached
 * from start-up on. Signal fixes the order in which the two proceed where that matters. The
 * worker's results go into captured locals that are judged after join, which makes its writes
 * visible to the main thread.
 */
#include "TestAssemblies.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace testscripts;

namespace
{
// A one-shot signal between two threads.
class Signal
{
public:
    // The flag is set under the mutex and stays set, so a Raise that comes before Wait still
    // counts. A Signal therefore serves for one hand-over only.
    void Raise()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Raised = true;
        m_Condition.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate covers spurious wake-ups and returns at once if the signal was raised
        // already.
        m_Condition.wait(lock, [this] { return m_Raised; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Condition;
    bool m_Raised = false;
};

TEST_F(ScriptRuntimeTest, ThreadsAttachAndDetachThemselves)
{
    BrannocThread* mainThread = brannoc_thread_current();
    ASSERT_NE(mainThread, nullptr); // the initialising thread is attached
    brannoc_thread_detach(mainThread); // refused: the main thread stays attached
    EXPECT_EQ(brannoc_thread_current(), mainThread);

    Signal attached, tryDetach, done;
    // Starts as a non-null dummy, so the null expected later must have come from the call itself.
    BrannocThread* before = reinterpret_cast<BrannocThread*>(1);
    BrannocThread* workerThread = nullptr;
    BrannocThread* again = nullptr;
    BrannocThread* stillAttached = nullptr;
    BrannocThread* after = reinterpret_cast<BrannocThread*>(1);
    std::thread worker([&] {
        before = brannoc_thread_current();
        workerThread = brannoc_thread_attach(brannoc_domain_get());
        // Attaching twice gives the same record, and the single detach below is enough to undo
        // both.
        again = brannoc_thread_attach(brannoc_domain_get());
        attached.Raise();
        tryDetach.Wait();
        stillAttached = brannoc_thread_current();
        brannoc_thread_detach(workerThread);
        after = brannoc_thread_current();
        done.Raise();
    });
    // The worker stores workerThread before it raises, so the value is ready to use here. It then
    // waits until the refused detach has been tried.
    attached.Wait();
    brannoc_thread_detach(workerThread); // another thread's record: refused
    tryDetach.Raise();
    done.Wait();
    worker.join();
    EXPECT_EQ(before, nullptr);
    ASSERT_NE(workerThread, nullptr);
    EXPECT_NE(workerThread, mainThread);
    EXPECT_EQ(again, workerThread);
    EXPECT_EQ(stillAttached, workerThread);
    EXPECT_EQ(after, nullptr);
    EXPECT_EQ(brannoc_thread_current(), mainThread);

    // An unattached thread cannot run script code, allocate or collect.
    BrannocObject* result = reinterpret_cast<BrannocObject*>(1);
    BrannocObject* object = reinterpret_cast<BrannocObject*>(1);
    BrannocString* string = reinterpret_cast<BrannocString*>(1);
    std::thread stranger([&] {
        // Looking up the method is expected to work on this thread; running it is what has to be
        // refused.
        result = brannoc_runtime_invoke(MethodOf(classes->Player, "Count", 0), nullptr, nullptr, nullptr);
        object = brannoc_object_new(brannoc_domain_get(), classes->Player);
        string = brannoc_string_new(brannoc_domain_get(), "text");
        brannoc_gc_collect(0);
    });
    stranger.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(string, nullptr);
}

TEST_F(ScriptRuntimeTest, ThreadEndingWhileAttachedIsDetachedOnItsWayOut)
{
    std::thread careless([] {
        // No detach follows, so the end of the thread has to remove it from the runtime.
        brannoc_thread_attach(brannoc_domain_get());
        brannoc::NewObject(StartRuntime().Player);
    });
    careless.join();
    // Collections after the thread is gone neither hang nor fail.
    for (int i = 0; i < 3; ++i)
        brannoc_gc_collect(0);
    EXPECT_NE(brannoc::NewObject(classes->Player), nullptr);
}

TEST_F(ScriptRuntimeTest, AttachedWorkerStackReferencesSurviveCollectionsOfTheMainThread)
{
    constexpr int kObjects = 32;
    Signal allocated, collected;
    int intact = 0;
    int weakAlive = 0;
    std::thread worker([&] {
        BrannocThread* thread = brannoc_thread_attach(brannoc_domain_get());
        // Held on this thread's stack only.
        volatile Player* players[kObjects];
        // Weak handles keep nothing alive, so they show whether the references on the stack were
        // enough to hold the objects.
        uint32_t weak[kObjects];
        for (int i = 0; i < kObjects; ++i)
        {
            Player* player = brannoc::New<Player>(StartRuntime().Player);
            player->score = 500 + i;
            player->playerName = brannoc::NewString("worker");
            players[i] = player;
            weak[i] = brannoc_gchandle_new_weakref(player, 0);
        }
        allocated.Raise();
        // The worker is parked here while the main thread collects, with the players still in its
        // frame.
        collected.Wait();
        for (int i = 0; i < kObjects; ++i)
        {
            Player* player = const_cast<Player*>(players[i]);
            if (player->klass == StartRuntime().Player && player->score == 500 + i &&
                brannoc::ToUTF8(player->playerName) == "worker")
                ++intact;
            // The handle must still lead to the same address, so a cleared handle or a different
            // object does not count.
            if (brannoc_gchandle_get_target(weak[i]) == player)
                ++weakAlive;
            brannoc_gchandle_free(weak[i]);
        }
        brannoc_thread_detach(thread);
    });
    allocated.Wait();
    for (int round = 0; round < 4; ++round)
    {
        // Four rounds of 1000 players with score -1 can reuse freed memory, so a worker's object
        // freed too early would probably be overwritten and fail the score check.
        for (int i = 0; i < 1000; ++i)
            brannoc::New<Player>(classes->Player)->score = -1;
        brannoc_gc_collect(0);
    }
    collected.Raise();
    worker.join();
    EXPECT_EQ(intact, kObjects);
    EXPECT_EQ(weakAlive, kObjects);
}

TEST_F(ScriptRuntimeTest, WorkerBlockedInASystemCallCarriesOnAfterCollections)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    Signal attached;
    char received = 0;
    ssize_t readResult = -1;
    BrannocObject* afterwards = nullptr;
    std::thread worker([&] {
        BrannocThread* thread = brannoc_thread_attach(brannoc_domain_get());
        attached.Raise();
        // Collections stop this thread with signals: the read is retried when interrupted.
        do
        {
            readResult = read(pipeEnds[0], &received, 1);
        } while (readResult < 0 && errno == EINTR);
        // Allocating after the wait shows that the thread is still attached and able to work once
        // collections have interrupted it.
        afterwards = brannoc::NewObject(StartRuntime().Player);
        brannoc_thread_detach(thread);
    });
    attached.Wait();
    usleep(20000); // let the worker block in read
    for (int round = 0; round < 5; ++round)
    {
        for (int i = 0; i < 500; ++i)
            brannoc::NewObject(classes->Player);
        brannoc_gc_collect(0);
    }
    const char byte = 'k';
    // This byte lets the worker's read return. It has to come before join, which would otherwise
    // wait for good.
    ASSERT_EQ(write(pipeEnds[1], &byte, 1), 1);
    worker.join();
    // Both ends are closed only after join, since the worker reads from the pipe until then.
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_EQ(readResult, 1);
    EXPECT_EQ(received, 'k');
    EXPECT_NE(afterwards, nullptr);
}
} // namespace
