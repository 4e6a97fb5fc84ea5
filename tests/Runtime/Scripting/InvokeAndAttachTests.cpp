// Delayed invocation by name on the time manager's test clock, and the four-slot thread-attach table.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <thread>

#include "ScriptingClassesTestSupport.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Scripting/InvokeDelayed.h"
#include "Runtime/Scripting/ScopedThreadAttach.h"
#include "Runtime/Scripting/Scripting.h"

namespace
{
class InvokeTest : public ::testing::Test
{
protected:
    // The clock is set to 0 before the script is added, matching the start of m_Now, so due times
    // in the tests count from 0. Events are cleared last because the tests compare the whole list,
    // and anything recorded while the script was being added would upset them.
    void SetUp() override
    {
        InitializeScriptingClassesTests();
        RunFrameAt(0.0);
        m_Script = m_Scene.AddScript(m_Scene.Add("Invoker"), "Game.Receiver");
        ScriptEvents().clear();
    }

    // Frames every 0.125 s up to the time.
    void RunUntil(double seconds)
    {
        // Steps of 0.125 add up exactly in binary, so frames land on 0.25, 0.5 and 1 without
        // rounding. m_Now carries over between calls: RunUntil(1.0) followed by RunUntil(2.0) runs
        // eight frames each.
        for (; m_Now < seconds;)
        {
            m_Now += 0.125;
            RunFrameAt(m_Now);
        }
    }

    // Matches by instance ID over the manager's whole list, so calls queued for other objects are
    // not counted. The ID is read through the pointer, so the object must still be alive.
    size_t PendingOf(Object* object) const
    {
        size_t count = 0;
        for (const DelayedCallManager::Callback& callback : GetDelayedCallManager().GetCallObjects())
            count += callback.object.GetInstanceID() == object->GetInstanceID() ? 1 : 0;
        return count;
    }

    static ICallString Name(const char* text) { return ICallString{scripting_string_new(text)}; }

    Scene m_Scene;
    DizeVevozidez* m_Script = nullptr;
    double m_Now = 0.0;
};

// The message of the script exception a call raises, or "" when it raises none.
template<class F>
std::string RaisedMessage(F&& call)
{
    try
    {
        call();
    }
    catch (const brannoc::ScriptException& raised)
    {
        BrannocException* exception = raised.GetException();
        // EXPECT does not leave the function, so a wrong exception class is reported and the
        // message is still returned.
        EXPECT_STREQ(brannoc_class_get_name(brannoc_object_get_class(exception)), "KorvaException");
        return brannoc::ToUTF8(brannoc::ExceptionMessage(exception));
    }
    return "";
}
}

TEST_F(InvokeTest, RepeatingInvocationRunsOnScheduleUntilCancelled)
{
    // The first run is due at 0.5 and later ones 0.25 apart, which gives 0.5, 0.75 and 1 by the
    // end of the first second.
    InvokeDelayed(*m_Script, Name("Tick"), 0.5F, 0.25F);
    RunUntil(1.0);
    EXPECT_EQ(ScriptEvents(), (std::vector<std::string>{"Tick 0.5", "Tick 0.75", "Tick 1"}));
    CancelInvoke(*m_Script, Name("Tick"));
    EXPECT_EQ(PendingOf(m_Script), 0u);
    RunUntil(2.0);
    EXPECT_EQ(ScriptEvents().size(), 3u);
}

TEST_F(InvokeTest, RepeatRatesAtOrBelowTheBoundRaiseAndZeroRunsOnce)
{
    // The bound itself is refused along with smaller rates. NaN compares false with everything, so
    // a check for rate <= bound would let it through. Zero is left out because it asks for a
    // single run.
    for (float rate : {0.000005F, -1.0F, std::nanf(""), 0.00001F})
    {
        EXPECT_EQ(RaisedMessage([&] { InvokeDelayed(*m_Script, Name("Tick"), 0.0F, rate); }),
                  "Invoke repeat rate has to be larger than 0.00001F)")
            << rate;
    }
    // A refused call must leave nothing in the queue, or it would still run in the frames below.
    EXPECT_EQ(PendingOf(m_Script), 0u);
    InvokeDelayed(*m_Script, Name("Tick"), 0.25F, 0.0F);
    RunUntil(1.0);
    EXPECT_EQ(ScriptEvents(), std::vector<std::string>{"Tick 0.25"});
    EXPECT_EQ(PendingOf(m_Script), 0u);
}

TEST_F(InvokeTest, CancelMatchesTheNameExactly)
{
    InvokeDelayed(*m_Script, Name("Tick"), 0.25F, 0.0F);
    InvokeDelayed(*m_Script, Name("A"), 0.25F, 0.0F);
    // This differs from the queued name only in case and must cancel nothing, so one of the two
    // calls is left after "A" is cancelled.
    CancelInvoke(*m_Script, Name("tick"));
    CancelInvoke(*m_Script, Name("A"));
    EXPECT_EQ(PendingOf(m_Script), 1u);
    RunUntil(0.5);
    EXPECT_EQ(ScriptEvents(), std::vector<std::string>{"Tick 0.25"});
}

TEST_F(InvokeTest, ANaNDelayRunsAtOnceAndBlocksNothingAfterIt)
{
    // A NaN due time is neither before nor after any other, so an ordered queue could stall on it.
    // Here A runs in the first frame, at 0.125, and B, due at 0.1, runs in that same frame.
    InvokeDelayed(*m_Script, Name("A"), std::nanf(""), 0.0F);
    InvokeDelayed(*m_Script, Name("B"), 0.1F, 0.0F);
    RunUntil(0.25);
    EXPECT_EQ(ScriptEvents(), (std::vector<std::string>{"A 0.125", "B 0.125"}));
}

TEST_F(InvokeTest, DestroyingTheBehaviourDropsItsPendingInvocations)
{
    InvokeDelayed(*m_Script, Name("Tick"), 0.25F, 0.25F);
    InvokeDelayed(*m_Script, Name("A"), 0.5F, 0.0F);
    // The ID is saved first because m_Script must not be read once the object is destroyed.
    // PendingOf would read it, so the loop at the end compares the saved ID instead.
    const int scriptID = m_Script->GetInstanceID();
    DestroyObjectHighLevel(m_Script, false);
    RunUntil(1.0);
    EXPECT_TRUE(ScriptEvents().empty());
    for (const DelayedCallManager::Callback& callback : GetDelayedCallManager().GetCallObjects())
        EXPECT_NE(callback.object.GetInstanceID(), scriptID);
}

namespace
{
std::atomic<int> gScriptCalls{0};

// A script call a worker makes while attached: allocates on the script heap and runs a script method.
bool CallScript()
{
    ScriptingObject* object = scripting_object_new(EngineClass("Object"));
    ScriptingArguments arguments;
    ScriptingException* exception = nullptr;
    scripting_method_invoke(MethodOf(GameClass("Invoker"), "ReturnTrue"), nullptr, arguments, &exception);
    // Counted even when the invocation raised; success is reported by the return value alone.
    gScriptCalls.fetch_add(1);
    return object != nullptr && exception == nullptr;
}
}

TEST(ThreadAttach, NestedAttachesCountAndTheLastDetachFreesTheSlot)
{
    InitializeScriptingClassesTests();
    EXPECT_FALSE(DetachScriptingThread());
    std::thread worker([] {
        EXPECT_FALSE(DetachScriptingThread());
        const Thread::ThreadID self = Thread::GetCurrentThreadID();
        // A successful attach returns the caller's own thread ID. The count goes 1, 2, then 1 and
        // 0 with the two detaches, and the thread can still run scripts at 1.
        EXPECT_TRUE(pthread_equal(AttachScriptingThread(scripting_domain_get()), self));
        EXPECT_TRUE(pthread_equal(AttachScriptingThread(scripting_domain_get()), self));
        EXPECT_EQ(GetScriptingThreadAttachCount(), 2);
        EXPECT_TRUE(DetachScriptingThread());
        EXPECT_EQ(GetScriptingThreadAttachCount(), 1);
        EXPECT_NE(scripting_thread_current(), nullptr);
        EXPECT_TRUE(CallScript());
        EXPECT_TRUE(DetachScriptingThread());
        EXPECT_EQ(GetScriptingThreadAttachCount(), 0);
        EXPECT_EQ(scripting_thread_current(), nullptr);
        EXPECT_FALSE(DetachScriptingThread());
    });
    worker.join();
}

TEST(ThreadAttach, AFifthThreadIsRefusedAndItsScopeSaysItMustNotCallScripts)
{
    InitializeScriptingClassesTests();
    {
        // The main thread is attached for the whole run and takes no slot.
        ScopedThreadAttach scope(scripting_domain_get());
        EXPECT_TRUE(scope.CanCallScripts());
        EXPECT_EQ(GetScriptingThreadAttachCount(), 0);
    }
    // The nested-attach test uses the same counter, so it is reset for the total of 4 checked
    // below.
    gScriptCalls = 0;
    // Five parties are the four workers and the main thread. The first barrier shows that the
    // slots are full before the fifth thread starts; the second keeps them held until it has
    // finished.
    std::barrier attached(5);
    std::barrier fifthDone(5);
    std::atomic<int> stillOne{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            {
                ScopedThreadAttach scope(scripting_domain_get());
                EXPECT_TRUE(scope.CanCallScripts());
                EXPECT_TRUE(CallScript());
                attached.arrive_and_wait();
                fifthDone.arrive_and_wait();
                // The count belongs to the calling thread: each worker reads 1 although four are
                // attached.
                stillOne += GetScriptingThreadAttachCount() == 1 ? 1 : 0;
            }
            EXPECT_EQ(scripting_thread_current(), nullptr);
        });
    attached.arrive_and_wait();
    std::thread fifth([] {
        // A default ThreadID means the attach was refused. Nothing was taken, so the count stays 0
        // and there is nothing to detach.
        EXPECT_EQ(AttachScriptingThread(scripting_domain_get()), Thread::ThreadID());
        EXPECT_EQ(GetScriptingThreadAttachCount(), 0);
        EXPECT_FALSE(DetachScriptingThread());
        ScopedThreadAttach scope(scripting_domain_get());
        EXPECT_FALSE(scope.CanCallScripts());
        EXPECT_EQ(scripting_thread_current(), nullptr);
    });
    fifth.join();
    fifthDone.arrive_and_wait();
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(stillOne.load(), 4);
    EXPECT_EQ(gScriptCalls.load(), 4);

    // With the slots free again a new thread gets one.
    std::thread later([] {
        ScopedThreadAttach scope(scripting_domain_get());
        EXPECT_TRUE(scope.CanCallScripts());
        EXPECT_TRUE(CallScript());
    });
    later.join();
}
