// A thread the script runtime refuses to attach (here: the runtime is not running) is not counted as attached.
#include <gtest/gtest.h>

#include <thread>

#include "LogCapture.h"
#include "Runtime/Scripting/ScopedThreadAttach.h"

namespace
{
TEST(ThreadAttachRefusal, ARefusedAttachHoldsNoSlotAndLetsNoScriptsRun)
{
    LogCapture log; // the runtime's note about the refusal
    std::thread worker([] {
        for (int attempt = 0; attempt < 6; ++attempt)
        {
            EXPECT_EQ(AttachScriptingThread(nullptr), Thread::ThreadID()) << attempt;
            EXPECT_EQ(GetScriptingThreadAttachCount(), 0);
            EXPECT_FALSE(DetachScriptingThread());
        }
        ScopedThreadAttach scope(nullptr);
        EXPECT_FALSE(scope.CanCallScripts());
        EXPECT_EQ(GetScriptingThreadAttachCount(), 0);
    });
    worker.join();
}
}
