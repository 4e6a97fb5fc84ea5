/*
 * Checks text compare by digit runs, the main run loop, notifications, the ordered dictionary, the
 * log, bundles and libraries opened at run time. Much of what is tested is state shared by the
 * whole process: one main loop, one default notification center, one main bundle path, one clock
 * source and descriptor 2. Tests therefore put that state back when they finish, by the fixture
 * for the loop and clock and by hand elsewhere. The loop is driven by hand, one turn at a time, so
 * the order of blocks can be checked exactly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Platform/Foundation/MachTime.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/SDLLibrary.h"
#include "Platform/Foundation/SharedLibrary.h"
#include "LogCapture.h"

namespace
{
// One row of the compare table. expected holds for left against right; the reverse order is
// derived from it, so it needs no row of its own.
struct CompareCase
{
    const char* left;
    const char* right;
    NSComparisonResult expected;
};

// In nanoseconds: a delay of 0.5 seconds falls due 500000000 later.
uint64_t gTestClock = 0;
// Time moves only when a test writes gTestClock, so a delay can be tested without sleeping.
uint64_t TestClock()
{
    return gTestClock;
}

// The main loop outlives each test, so a block or a stop left in it would reach the next one.
// Blocks here capture test locals by reference and must not run after their test has returned.
class RunLoopTest : public ::testing::Test
{
protected:
    void SetUp() override { NSRunLoop::mainRunLoop()->reset(); }
    void TearDown() override
    {
        NSRunLoop::mainRunLoop()->reset();
        // With TestClock left installed, time would stand still for later tests in this process.
        SetMachClockSource(nullptr);
    }
};
}

TEST(NumericCompare, DigitRunsCompareAsNumbers)
{
    // Runs compare by value: in "8.10" against "8.2" the run 10 beats 2, and the leading zero of
    // "08.2" counts for nothing. A text that is the start of the other sorts first, a digit sorts
    // before a letter, and null sorts before "1". The twenty nines exceed 64 bits, so a run cannot
    // simply be parsed into an integer.
    const CompareCase cases[] = {
        { "8.1.3", "8.2", NSOrderedAscending }, { "8.10", "8.2", NSOrderedDescending },
        { "7.0", "7.0", NSOrderedSame },        { "8.1", "8.1.0", NSOrderedAscending },
        { "08.2", "8.2", NSOrderedSame },       { "10", "9", NSOrderedDescending },
        { "a10", "a9", NSOrderedDescending },   { "7.0", "7.a", NSOrderedAscending },
        { "", "0", NSOrderedAscending },        { nullptr, "1", NSOrderedAscending },
        { "99999999999999999999", "1", NSOrderedDescending },
    };
    for (const CompareCase& c : cases)
    {
        EXPECT_EQ(NSNumericCompare(c.left, c.right), c.expected) << (c.left ? c.left : "null") << " vs " << c.right;
        // Swapping the sides must flip the sign. This relies on ascending and descending being
        // equal and opposite values around zero.
        EXPECT_EQ(NSNumericCompare(c.right, c.left), -c.expected) << c.right << " vs " << (c.left ? c.left : "null");
    }
}

TEST_F(RunLoopTest, BlocksRunInOrderOnALaterTurnNeverTheCurrentOne)
{
    NSRunLoop* loop = NSRunLoop::mainRunLoop();
    std::vector<std::string> ran;
    // Both ways of queueing feed one order: a and b are waiting when the first turn starts.
    // Running a then adds c and d, which are left for the second turn, so a block that queues
    // another cannot keep one turn going for ever.
    dispatch_async(dispatch_get_main_queue(), [&] {
        ran.push_back("a");
        // Queued while a turn runs: the next turn.
        dispatch_async(dispatch_get_main_queue(), [&] { ran.push_back("c"); });
        loop->performAfterDelay([&] { ran.push_back("d"); }, 0);
    });
    loop->performAfterDelay([&] { ran.push_back("b"); }, 0);
    EXPECT_TRUE(ran.empty()) << "nothing runs inside the call that queues it";

    loop->runOneTurn();
    EXPECT_EQ(ran, (std::vector<std::string>{ "a", "b" }));
    loop->runOneTurn();
    EXPECT_EQ(ran, (std::vector<std::string>{ "a", "b", "c", "d" }));
    EXPECT_FALSE(loop->hasQueuedBlocks());
}

TEST_F(RunLoopTest, BlocksFromOtherThreadsRunOnTheMainLoop)
{
    NSRunLoop* loop = NSRunLoop::mainRunLoop();
    std::thread::id ranOn;
    std::thread worker([&] { dispatch_async(dispatch_get_main_queue(), [&] { ranOn = std::this_thread::get_id(); }); });
    // Joining first means the block is already queued, so a single turn is enough. The worker only
    // queues it; ranOn is written on this thread.
    worker.join();
    loop->runOneTurn();
    // An id that was never set matches no running thread, so this also fails if the block did not
    // run.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(RunLoopTest, DelayedPerformWaitsForTheMachineClock)
{
    gTestClock = 1000;
    SetMachClockSource(TestClock);
    NSRunLoop* loop = NSRunLoop::mainRunLoop();
    int ran = 0;
    loop->performAfterDelay([&] { ++ran; }, 0.5);
    // The due time is the clock at the call plus the delay: 1000 + 500000000 = 500001000.
    EXPECT_EQ(loop->nextTimedPerform(), 1000u + 500000000u);
    loop->runOneTurn();
    EXPECT_EQ(ran, 0);
    // Lands exactly on the due time, which already counts as due.
    gTestClock += 500000000u;
    loop->runOneTurn();
    EXPECT_EQ(ran, 1);
    // UINT64_MAX means that no timed perform is waiting.
    EXPECT_EQ(loop->nextTimedPerform(), UINT64_MAX);
}

namespace
{
// Counts how often the loop performs it and asks for a stop at a chosen count. With stopAt at -1
// it never stops the loop, as count only rises from 0.
class CountingSource : public NSRunLoopSource
{
public:
    void perform(NSRunLoop& loop) override
    {
        ++count;
        if (count == stopAt)
            loop.stop();
    }
    int count = 0;
    int stopAt = -1;
};
}

TEST_F(RunLoopTest, StopEndsRunAfterTheCurrentTurn)
{
    NSRunLoop* loop = NSRunLoop::mainRunLoop();
    CountingSource source;
    source.stopAt = 3;
    loop->addSource(&source);
    // Returns only because the source asks for a stop in its third perform; without that the test
    // would hang here.
    loop->run();
    EXPECT_EQ(source.count, 3);

    // A stop asked for before run() makes it return at once, and is then used up.
    loop->stop();
    loop->run();
    EXPECT_EQ(source.count, 3);
    EXPECT_FALSE(loop->isStopped());
    // The loop was given the address of a local object, so it must be taken out before this
    // function returns.
    loop->removeSource(&source);
}

TEST(NotificationCenter, DeliversSynchronouslyToMatchingObservers)
{
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    center->removeAllObservers();
    NSObject sender, other;
    std::vector<std::string> seen;
    // Captured by reference, because the first observer is added before the id of the second
    // exists. The id is read when a post runs.
    uint64_t second = 0;
    center->addObserver("tap", nullptr, [&](const NSNotification& n) {
        seen.push_back("any sender " + n.name);
        center->removeObserver(second); // removed while the post runs: not told any more
    });
    second = center->addObserver("tap", &sender, [&](const NSNotification&) { seen.push_back("sender only"); });
    // An empty name matches every name, as a null sender matches every sender.
    center->addObserver("", &sender, [&](const NSNotification& n) { seen.push_back("every name " + n.name); });

    auto info = std::make_shared<NSString>("payload");
    // Sent by other, so only the first observer matches, and it takes the second one out. The
    // later post from sender therefore reaches the first and the every-name observer, in the order
    // they were added.
    center->postNotificationName("tap", &other, info);
    EXPECT_EQ(seen, (std::vector<std::string>{ "any sender tap" }));
    seen.clear();
    center->postNotificationName("tap", &sender, info);
    EXPECT_EQ(seen, (std::vector<std::string>{ "any sender tap", "every name tap" }));
    // The observers hold references to locals of this test, while the center lives on.
    center->removeAllObservers();
}

TEST(Collections, DictionaryKeepsInsertionOrder)
{
    NSDictionary dictionary;
    dictionary.setObject("url", std::make_shared<NSString>("a"));
    dictionary.setObject("annotation", std::make_shared<NSString>("b"));
    // Setting a key again replaces the value but keeps its place. Null adds nothing for an absent
    // key and removes a present one.
    dictionary.setObject("url", std::make_shared<NSString>("c"));
    dictionary.setObject("missing", nullptr);
    EXPECT_EQ(dictionary.allKeys(), (std::vector<std::string>{ "url", "annotation" }));
    EXPECT_EQ(dictionary.objectOfClassForKey<NSString>("url")->string(), "c");
    dictionary.setObject("url", nullptr);
    EXPECT_EQ(dictionary.allKeys(), (std::vector<std::string>{ "annotation" }));
}

TEST(Log, WritesOneLineWithObjectsAsText)
{
    FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    // Empties the buffer first, so earlier text goes to the real stderr and not into the capture.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fileno(capture), 2);
    // "%@" still reads as "%s" in a format made at run time (the compiler checks only literal ones).
    const char* objectFormat = "%@ scored %d%%\n\n";
    // The two newlines at the end come out as one, while "plain", which has none, gains one.
    NSLog(objectFormat, "ball", 50);
    NSLog("plain");
    // Must come before descriptor 2 is put back, or buffered text would miss the capture.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);

    // The duplicated descriptor shares its file offset with capture, so the log writes have moved
    // it to the end.
    std::rewind(capture);
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, capture);
    std::fclose(capture);
    EXPECT_EQ(std::string(buffer, n), "ball scored 50%\nplain\n");
}

TEST(Bundle, FoldersAndSystemFrameworks)
{
    EXPECT_EQ(NSBundle::bundleWithPath("/nonexistent/korva"), nullptr);
    ASSERT_NE(NSBundle::bundleWithPath("/tmp"), nullptr);

    // Static because the registered check stays behind after this test and reads it. The check is
    // asked on each request, not once at registration, so the same path first gives null and then
    // a bundle.
    static bool available = false;
    NSBundle::registerSystemFramework("/System/Library/Frameworks/Test.framework", [] { return available; });
    EXPECT_EQ(NSBundle::bundleWithPath("/System/Library/Frameworks/Test.framework"), nullptr);
    available = true;
    std::shared_ptr<NSBundle> bundle = NSBundle::bundleWithPath("/System/Library/Frameworks/Test.framework");
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(bundle->load());
    bundle->unload();
    EXPECT_FALSE(bundle->isLoaded());

    NSBundle::setMainBundlePath("/tmp");
    EXPECT_EQ(NSBundle::mainBundle()->bundlePath(), "/tmp");
    NSBundle::setMainBundlePath("");
    EXPECT_NE(NSBundle::mainBundle()->bundlePath(), "/tmp") << "empty: the executable's folder";
}

// Background threads read the main bundle's information while the host may set a new folder: a pointer handed out
// before the change stays readable, and a reader never sees a half-read dictionary.
TEST(Bundle, ReplacingTheMainBundleLeavesEarlierPointersReadable)
{
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char folderTemplate[] = "/tmp/korva-bundle-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder(folderTemplate);
    FILE* info = std::fopen((folder + "/Info.json").c_str(), "w");
    ASSERT_NE(info, nullptr);
    std::fputs("{ \"Name\": \"first\", \"Count\": 2 }", info);
    std::fclose(info);
    const std::string empty = folder + "/empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);

    NSBundle::setMainBundlePath(folder);
    NSBundle* first = NSBundle::mainBundle();
    std::atomic<bool> stop(false);
    std::atomic<int> torn(0);
    std::thread reader([&] {
        while (!stop)
        {
            NSDictionary* values = NSBundle::mainBundle()->infoDictionary();
            const NSString* name = values->objectOfClassForKey<NSString>("Name");
            // One pass looks at a single dictionary. Valid are the empty one, from the folder
            // without Info.json, and the full one with two keys and a Name; anything else was seen
            // half read.
            if (values->count() != 0 && (name == nullptr || values->count() != 2))
                ++torn;
        }
    });
    // Even passes set the empty folder and odd ones the full folder, so the last pass, 199, ends
    // on folder.
    for (int i = 0; i < 200; ++i)
        NSBundle::setMainBundlePath(i % 2 == 0 ? empty : folder);
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);

    EXPECT_EQ(first->bundlePath(), folder);
    const NSString* name = first->infoDictionary()->objectOfClassForKey<NSString>("Name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->string(), "first");
    NSBundle::setMainBundlePath("");
    // rmdir takes only empty folders, so the file and the inner folder go first.
    std::remove((folder + "/Info.json").c_str());
    rmdir(empty.c_str());
    rmdir(folder.c_str());
}

// The engine opens its files relative to the data folder it makes current, so a bundle named relative to the
// working directory must reach it as an absolute path.
TEST(Bundle, RelativeMainBundlePathIsTakenFromTheWorkingDirectory)
{
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
    const std::string working(buffer);
    // At the root the working directory already ends in a slash, and adding one would give
    // "//build".
    const std::string prefix = working == "/" ? working : working + "/";
    // Leading "./" parts are dropped, however many there are, but ".." is kept as written and not
    // resolved. An absolute path passes unchanged.
    struct Case
    {
        const char* given;
        std::string expected;
    } cases[] = {
        { "build", prefix + "build" },
        { "./build", prefix + "build" },
        { "././a/b", prefix + "a/b" },
        { ".", working },
        { "./", working },
        { "../up", prefix + "../up" },
        { "/abs/folder", "/abs/folder" },
    };
    for (const Case& c : cases)
    {
        NSBundle::setMainBundlePath(c.given);
        EXPECT_EQ(NSBundle::mainBundle()->bundlePath(), c.expected) << c.given;
    }
    NSBundle::setMainBundlePath("");
}

// SDL2 is not linked into this program: it stays out of the process until first asked for, then comes with every
// entry point the window and the controllers use, once. A library that cannot be opened gives null and says why.
TEST(SharedLibraries, OpenedOnFirstUseAndOnlyThen)
{
    // Holds only while nothing earlier in the process has opened SDL, so other tests in this
    // program must not call SDLLibrary::Get.
    EXPECT_FALSE(SharedLibraryLoaded("libSDL2-2.0.so.0"));
    EXPECT_FALSE(SDLLibrary::Loaded());
    // Shows that the query can also answer yes, as the C library is already loaded.
    EXPECT_TRUE(SharedLibraryLoaded("libc.so.6"));

    const SDLLibrary* sdl = SDLLibrary::Get();
    ASSERT_NE(sdl, nullptr);
    EXPECT_EQ(SDLLibrary::Get(), sdl);
    EXPECT_TRUE(SDLLibrary::Loaded());
    EXPECT_TRUE(SharedLibraryLoaded("libSDL2-2.0.so.0"));
    EXPECT_NE(sdl->GameControllerGetButton, nullptr);
    EXPECT_NE(sdl->WaitEventTimeout, nullptr);
    EXPECT_NE(sdl->GetError(), nullptr) << "the entry points call into SDL";

    LogCapture log;
    // The second argument names the library in the message and the third ends it with what follows
    // from the failure. The text between them is not compared.
    EXPECT_EQ(OpenSharedLibrary("libkorva-absent.so.1", "the absent library", "nothing is drawn."), nullptr);
    EXPECT_TRUE(log.HasError("Could not open the absent library: "));
    EXPECT_TRUE(log.HasError("; nothing is drawn."));
    EXPECT_FALSE(SharedLibraryLoaded("libkorva-absent.so.1"));
}
