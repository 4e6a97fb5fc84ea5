/*
 * Tests the per-class cache of script callbacks: which method slots get filled, which signature
 * errors are logged, how a class is rated as a script type, and how long a cache lives. Caches are
 * found or built under the registry mutex, keyed by a hash of the class identifier, and counted by
 * reference. HeldCache takes a reference for a scope, while the sharing test uses real components
 * as holders. Several tests need the class to have no holder at the start, since a cache that
 * already exists is not built again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Brannoc/BrannocScriptCache.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/MurmurHash2.h"
#include "ScriptBehaviourTestSupport.h"

namespace
{
// Events are emptied before and after a test, so what one test's scripts record can't show up in
// the next.
class BrannocScriptCacheTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeScriptBehaviourTests();
        ScriptEvents().clear();
    }
    void TearDown() override { ScriptEvents().clear(); }
};

// The object the cache's messages name.
Object& MessageContext()
{
    return GetDelayedCallManager();
}

// A cache of the class held for the scope, built when no other holder has one.
class HeldCache
{
public:
    explicit HeldCache(ScriptingClass* klass)
    {
        // Covers both the lookup and the Retain. Without it another thread could drop the last
        // holder's reference between the two, and the pointer would be dead before it is counted.
        Mutex::AutoLock lock(GetScriptCacheRegistryMutex());
        m_Cache = FindOrCreateBrannocScriptCache(klass, 0, &MessageContext());
        m_Cache->Retain();
    }
    ~HeldCache() { m_Cache->Release(); }
    BrannocScriptCache* operator->() const { return m_Cache; }
    BrannocScriptCache* get() const { return m_Cache; }

private:
    BrannocScriptCache* m_Cache;
};

// Message methods follow the kMethodCount fixed callbacks in the slot table, so the message with
// ID 3 sits at kMethodCount + 3.
int MessageSlot(const MessageIdentifier& message)
{
    return kMethodCount + message.messageID;
}

TEST_F(BrannocScriptCacheTest, CallbackSignaturesAreCheckedOncePerClass)
{
    struct Case
    {
        const char* klass;
        std::vector<int> filled;
        std::vector<int> empty;
        std::string message; // the one 0x804 entry, or none
    };
    const int enter = MessageSlot(kEnterContact);
    // A rejected method leaves its slot empty, mostly with one logged error. NotMachine and
    // StaticUpdate leave theirs empty without a message. MachineOverride shows that slots are
    // judged separately: its OnStateEnter is kept while its OnStateMachineEnter is refused.
    const Case cases[] = {
        {"CoroutineStart", {kCoroutineStart}, {kStart}, ""},
        {"UpdateWithParameter", {}, {kUpdate}, "Script error (UpdateWithParameter): Update() can not take parameters."},
        {"UpdateCoroutine", {}, {kUpdate}, "Script error (UpdateCoroutine): Update() can not be a coroutine."},
        {"GoodCollision", {enter}, {}, ""},
        {"IntCollision", {}, {enter},
         "Script error: OnCollisionEnter\nThis message parameter has to be of type: Collision\nThe message will be "
         "ignored."},
        {"ObjectCollision", {enter}, {}, ""},
        {"TwoParameterMessage", {}, {MessageSlot(kJointBreak)},
         "Script error: OnJointBreak\nThe message must have 0 or 1 parameters.\nThe message will be ignored."},
        {"ParameterForNone", {}, {MessageSlot(kBecameVisible)},
         "Script error: OnBecameVisible\nThe message may not have any parameters.\nThe message will be ignored."},
        {"NotMachine", {}, {kOnStateEnter}, ""},
        {"MachineOverride", {kOnStateEnter}, {kOnStateMachineEnter},
         "Script error(MachineOverride): OnStateMachineEnter.\nThe function parameters have to be of type: Animator "
         "and Int32.\nThe function will be ignored."},
        {"GoodImage", {kRenderImageFilter}, {}, ""},
        {"ImageOneParameter", {}, {kRenderImageFilter},
         "Script error (ImageOneParameter): OnRenderImage.\nThe function must have exactly 2 parameters.\nThe "
         "function will be ignored."},
        {"ImageWrongTypes", {}, {kRenderImageFilter},
         "Script error(ImageWrongTypes): OnRenderImage.\nThe function parameters have to be of type: RenderTexture "
         "and RenderTexture.\nThe function will be ignored."},
        {"StaticUpdate", {}, {kUpdate}, ""},
        {"Derived", {kUpdate, kLateUpdate}, {}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.klass);
        LogRecorder log;
        // Building the cache is what logs the signature errors, so the recorder above has to exist
        // first. If another holder kept the class's cache alive, nothing would be built and the
        // expected message would not come.
        HeldCache cache(GameClass(c.klass));
        for (int slot : c.filled)
            EXPECT_FALSE(cache->GetMethod((size_t)slot).IsNull()) << slot;
        for (int slot : c.empty)
            EXPECT_TRUE(cache->GetMethod((size_t)slot).IsNull()) << slot;
        std::vector<LogRecorder::Entry> entries;
        // Entries of other modes are passed over, so unrelated log output doesn't upset the count.
        for (const LogRecorder::Entry& entry : log.Entries())
            if (entry.mode == kScriptSignatureErrorMode)
                entries.push_back(entry);
        if (c.message.empty())
            EXPECT_TRUE(entries.empty());
        else
        {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].text, c.message);
            // The error names the context object handed to the cache and carries the manager's
            // instance ID as its identifier.
            EXPECT_EQ(entries[0].instanceID, MessageContext().GetInstanceID());
            EXPECT_EQ(entries[0].identifier, GetBrannocManager().GetInstanceID());
        }
    }

    // The most derived declaration wins, a base's fills what the derived class lacks, the first declared wins.
    struct Call
    {
        const char* klass;
        int slot;
        const char* event;
    };
    const Call calls[] = {{"Derived", kUpdate, "Derived.Update"},
                          {"Derived", kLateUpdate, "Base.Update"},
                          {"TwoUpdates", kUpdate, "first Update"}};
    for (const Call& c : calls)
    {
        HeldCache cache(GameClass(c.klass));
        ScriptingInvocationNoArgs invocation(cache->GetMethod((size_t)c.slot));
        // A bare script object is enough as the target, with no component or game object around
        // it.
        invocation.object = scripting_object_new(GameClass(c.klass));
        // Cleared after the object is made, so the list compared below holds just what the invoked
        // method records.
        ScriptEvents().clear();
        invocation.Invoke();
        EXPECT_EQ(ScriptEvents(), (std::vector<std::string>{c.event}));
    }
}

TEST_F(BrannocScriptCacheTest, ScriptTypesAndTheirTexts)
{
    struct Case
    {
        ScriptingClass* klass;
        int type;
        const char* text;
    };
    // Negative types are errors with a text of their own; types from 0 up are usable. A null class
    // still gets a cache, rated -7.
    const Case cases[] = {
        {nullptr, -7, "The referenced script on this Behaviour is missing!"},
        {GameClass("Abstract"), -4, "The class named 'Abstract' is abstract. The script class can't be abstract!"},
        {GameClass("Generic"), -6, "The class named 'Generic' is generic. Generic DizeVevozidezs are not supported!"},
        {GameClass("Unrelated"), -2,
         "The class named 'Unrelated' is not derived from DizeVevozidez or ScriptableObject!"},
        {EngineClass("DizeVevozidez"), 0, ""},
        {EngineClass("ScriptableObject"), 1, ""},
        {GameClass("Scriptable"), 1, ""},
    };
    for (const Case& c : cases)
    {
        HeldCache cache(c.klass);
        EXPECT_EQ(cache->GetScriptType(), c.type);
        // A null class has no name to ask for, and the text for -7 doesn't quote one.
        const char* name = c.klass != nullptr ? scripting_class_get_name(c.klass) : "";
        EXPECT_EQ(FormatScriptTypeError(c.type, name), c.text);
        // Error types carry no methods.
        EXPECT_EQ(cache->GetMethodCount() != 0, IsValidScriptType(c.type));
    }
    // No class in the table gives the types below, so their texts are checked directly.
    EXPECT_EQ(FormatScriptTypeError(-3, ""), "The class named 'Unknown' does not exist!");
    EXPECT_EQ(FormatScriptTypeError(-5, "I"), "The class named 'I' is an interface. The script can't be an interface!");
    EXPECT_EQ(FormatScriptTypeError(-1, "N"), "The class named 'N' is not yet initialized!");
    EXPECT_EQ(FormatScriptTypeError(2, "N"), "");
    // The range check goes by sign here: 2 passes although no class above has that type, and -1
    // fails.
    EXPECT_TRUE(IsValidScriptType(2));
    EXPECT_FALSE(IsValidScriptType(-1));
}

TEST_F(BrannocScriptCacheTest, KeysHashTheClassIdentifier)
{
    const char* recorder = "Game:Game:Recorder";
    EXPECT_EQ(ScriptClassCacheKey(GameClass("Recorder")),
              (int)MurmurHash2A(recorder, std::strlen(recorder), 0xd00dd00d));
    // A null class is hashed under the fixed text "ClassNotFound", 13 characters long, so all
    // missing classes share one key.
    EXPECT_EQ(ScriptClassCacheKey(nullptr), (int)MurmurHash2A("ClassNotFound", 13, 0xd00dd00d));
    HeldCache cache(GameClass("Recorder"));
    EXPECT_EQ(cache->GetKey(), ScriptClassCacheKey(GameClass("Recorder")));
}

TEST_F(BrannocScriptCacheTest, ComponentsOfOneClassShareOneCache)
{
    ScriptingClass* klass = GameClass("StartAndUpdate");
    const int key = ScriptClassCacheKey(klass);
    ScriptingManager& manager = GetScriptingManager();
    // The counts below hold just when no earlier holder is left, so the test stops here otherwise.
    ASSERT_EQ(manager.GetBrannocScriptCache(key), nullptr);
    int first, second;
    {
        ScriptWorld world;
        DizeVevozidez* a = world.Add(world.NewGameObject("A"), klass);
        DizeVevozidez* b = world.Add(world.NewGameObject("B"), klass);
        first = a->GetInstanceID();
        second = b->GetInstanceID();
        ASSERT_NE(a->GetScriptCache(), nullptr);
        EXPECT_EQ(a->GetScriptCache(), b->GetScriptCache());
        EXPECT_EQ(manager.GetBrannocScriptCache(key), a->GetScriptCache());
        // The registry's reference and one per holder.
        EXPECT_EQ(a->GetScriptCache()->RefCount(), 3);
        // Copied out because the next line destroys the component it is read from.
        BrannocScriptCache* shared = a->GetScriptCache();
        DestroyObjectHighLevel(&a->GetGameObject(), false);
        EXPECT_EQ(shared->RefCount(), 2);
    }
    EXPECT_FALSE(Alive(first));
    EXPECT_FALSE(Alive(second));
    // The last holder gone, the registry let go of it too.
    EXPECT_EQ(manager.GetBrannocScriptCache(key), nullptr);

    ScriptWorld world;
    DizeVevozidez* again = world.Add(world.NewGameObject("C"), klass);
    ASSERT_NE(again->GetScriptCache(), nullptr);
    EXPECT_EQ(manager.GetBrannocScriptCache(key), again->GetScriptCache());
    // A fresh count of registry plus one component, with nothing carried over from the cache that
    // was let go.
    EXPECT_EQ(again->GetScriptCache()->RefCount(), 2);
}

TEST_F(BrannocScriptCacheTest, TwoThreadsCreatingAndReleasingEndWithOneCache)
{
    ScriptingClass* klass = GameClass("GoodCollision");
    const int key = ScriptClassCacheKey(klass);
    ScriptingManager& manager = GetScriptingManager();
    ASSERT_EQ(manager.GetBrannocScriptCache(key), nullptr);
    const int kRounds = 2000;
    std::atomic<int> mismatches{0};
    // Both threads run this loop. With an expected cache they count lookups that return a
    // different one; with null the comparison is skipped, as the cache may be a new one in any
    // round.
    auto work = [&](BrannocScriptCache* expected) {
        for (int i = 0; i < kRounds; ++i)
        {
            BrannocScriptCache* cache;
            {
                // The lock ends before the Release below, so one thread's release can run against
                // the other's lookup. That overlap is what the test is after.
                Mutex::AutoLock lock(GetScriptCacheRegistryMutex());
                cache = FindOrCreateBrannocScriptCache(klass, 0, nullptr);
                cache->Retain();
            }
            if (expected != nullptr && cache != expected)
                ++mismatches;
            cache->Release();
        }
    };
    {
        // While the main thread holds one, both threads always get it.
        HeldCache held(klass);
        std::thread loading([&] {
            // A thread has to be attached to the runtime's domain before it works with script
            // classes, and is detached before it ends.
            BrannocThread* thread = brannoc_thread_attach(brannoc_domain_get());
            work(held.get());
            brannoc_thread_detach(thread);
        });
        work(held.get());
        loading.join();
        EXPECT_EQ(mismatches.load(), 0);
        // All 2 x 2000 retains were matched by releases, which leaves the registry's reference and
        // the one of held.
        EXPECT_EQ(held->RefCount(), 2);
    }
    // The end of the scope released held, the last holder, and the registry entry went with it.
    EXPECT_EQ(manager.GetBrannocScriptCache(key), nullptr);

    // Without a holder the two threads make and free caches; none is left over.
    std::thread loading([&] {
        BrannocThread* thread = brannoc_thread_attach(brannoc_domain_get());
        work(nullptr);
        brannoc_thread_detach(thread);
    });
    // Runs alongside the loading thread, so either one may drop the last reference while the other
    // is looking the class up.
    work(nullptr);
    loading.join();
    EXPECT_EQ(manager.GetBrannocScriptCache(key), nullptr);
}
}
