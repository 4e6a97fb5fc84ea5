// Native-to-script messages through the running engine: queued from any thread, delivered by the frame's pass to
// the script components of the named game object.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "LogCapture.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "PlatformDependent/CommonWebPlugin/WebScripting.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"

namespace
{
// One delivered message as the script side saw it. A null argument is kept as the text "<null>",
// so a test can tell it from an empty string.
struct Received
{
    std::string object;
    std::string method;
    std::string text;
};

// Filled by the receiving methods and read by the tests without a lock. That works because
// delivery happens inside KorvaPlayerLoop, on the thread that also runs the test body; sending
// threads never touch it.
std::vector<Received> gReceived;
// Runs inside a receiving method, with its name; set by a test.
std::function<void(const std::string&)> gDuringReceive;

// Set by RegisterReceiverAssembly. A non-null value also tells RegisterReceiverClasses that the
// assembly is already in place.
BrannocClass* gReceiverClass = nullptr;

// The thunk signature has no room for the method's name, so the name is a template argument and
// each script method gets its own instantiation.
template<const char* kMethod>
BrannocObject* Receive(BrannocObject* self, void** args)
{
    // The script wrapper holds a pointer to its native component; going back through it shows
    // which object the message reached.
    auto* behaviour = static_cast<DizeVevozidez*>(
        Scripting::GetCachedPtrFromScriptingWrapper(static_cast<ScriptingObject*>(self)));
    BrannocString* text = static_cast<BrannocString*>(args[0]);
    // Recorded before the hook below runs, so anything the hook causes is listed after the message
    // that set it off.
    gReceived.push_back({behaviour != nullptr ? behaviour->GetName() : "", kMethod,
                         text != nullptr ? brannoc::ToUTF8(text) : "<null>"});
    // Calling an empty std::function would throw, and most tests set no hook.
    if (gDuringReceive)
        gDuringReceive(kMethod);
    return nullptr;
}

// Named arrays instead of literals, because a template argument cannot point at a string literal.
constexpr char kOnFirst[] = "OnFirst";
constexpr char kOnSecond[] = "OnSecond";
constexpr char kOnStart[] = "OnStart";
constexpr char kOnQueuedBefore[] = "OnQueuedBefore";
constexpr char kOnSameThread[] = "OnSameThread";
constexpr char kOnOtherThread[] = "OnOtherThread";
constexpr char kOnCount[] = "OnCount";

// The engine classes a script component needs and one receiving script class; the script manager is refilled over
// them.
void RegisterReceiverAssembly(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // The size leaves room for the native pointer at kScriptWrapperCachedPtrOffset, which Receive
    // reads back through the wrapper. The classes below name this one as their direct or indirect
    // parent.
    BrannocClass* object = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Object", .size = kScriptWrapperCachedPtrOffset + sizeof(void*)});
    BrannocClass* component = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Component", .parent = object});
    BrannocClass* behaviour = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Behaviour", .parent = component});
    BrannocClass* script =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "DizeVevozidez", .parent = behaviour});
    gReceiverClass = brannoc::DefineClass(image, {.nameSpace = "", .name = "MessageReceiver", .parent = script});
    BrannocType* string = brannoc_class_get_type(core.String);
    // Only the first entry spells out std::pair; the braces after it take the element type deduced
    // from that one. Each method is declared with a single string parameter, which is what lets
    // Receive read args[0] as a string.
    for (auto [name, thunk] : {std::pair{kOnFirst, &Receive<kOnFirst>}, {kOnSecond, &Receive<kOnSecond>},
                               {kOnStart, &Receive<kOnStart>}, {kOnQueuedBefore, &Receive<kOnQueuedBefore>},
                               {kOnSameThread, &Receive<kOnSameThread>}, {kOnOtherThread, &Receive<kOnOtherThread>},
                               {kOnCount, &Receive<kOnCount>}})
        brannoc::AddMethod(gReceiverClass, {.name = name, .thunk = thunk, .parameters = {string}});
}

void RegisterReceiverClasses()
{
    // The class outlives a single test, so later fixtures in the same process must not register
    // the assembly a second time.
    if (gReceiverClass != nullptr)
        return;
    brannoc::RegisterAssembly("MessageReceivers.dll", &RegisterReceiverAssembly);
    // The assembly has to be registered and its name listed before AwakeFromLoad runs, since that
    // call refills the manager from the list.
    BrannocManager& manager = GetBrannocManager();
    manager.GetAssemblyNames().push_back("MessageReceivers.dll");
    manager.AwakeFromLoad(kDefaultAwakeFromLoad);
}

class NativeMessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterReceiverClasses();
        gReceived.clear();
    }
    void TearDown() override
    {
        // The hook may hold values of the finished test and must not run during the next one.
        gDuringReceive = nullptr;
        gReceived.clear();
    }

    // An active game object with a script component receiving every fixture message.
    Korva::GameObject& Receiver(const char* name)
    {
        // Messages find their target by name and the fixture does not destroy the object, so each
        // test picks a name of its own.
        Korva::GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
        KorvaStr error;
        AddComponent(gameObject, ClassID(DizeVevozidez), reinterpret_cast<ScriptingClass*>(gReceiverClass), &error);
        return gameObject;
    }

    // Compares whole lines, so the expected text must include the trailing newline that the engine
    // logs.
    static size_t CountLines(const LogCapture& log, const std::string& text)
    {
        size_t count = 0;
        for (const LogCapture::Line& line : log.Lines())
            count += line.text == text ? 1 : 0;
        return count;
    }

    std::vector<Received>& m_Received = gReceived;
};
}

// Sends two messages, checks that nothing arrives before a pass, then runs two passes. The second
// must add nothing, which shows that delivered messages leave the queue.
TEST_F(NativeMessageTest, MessagesArriveInQueueOrderWithTheirTextInTheNextPass)
{
    Receiver("MsgTarget");
    KorvaSendMessage("MsgTarget", "OnFirst", "one");
    KorvaSendMessage("MsgTarget", "OnSecond", nullptr);
    EXPECT_TRUE(m_Received.empty());
    KorvaPlayerLoop();
    ASSERT_EQ(m_Received.size(), 2u);
    EXPECT_EQ(m_Received[0].method, "OnFirst");
    EXPECT_EQ(m_Received[0].text, "one");
    EXPECT_EQ(m_Received[1].method, "OnSecond");
    // A null text reaches the script as an empty string; a null argument would have been recorded
    // as "<null>".
    EXPECT_EQ(m_Received[1].text, "");
    KorvaPlayerLoop();
    EXPECT_EQ(m_Received.size(), 2u);
}

TEST_F(NativeMessageTest, UndeliverableMessagesAreReportedOnceAndDropped)
{
    // This object exists but has no script component, so the name lookup succeeds and only the
    // search for a receiver fails. It gives a different log line than the missing object.
    CreateGameObject("MsgDeaf", "Transform", nullptr);
    LogCapture log;
    KorvaSendMessage("NoSuchObject", "OnAnything", "x");
    KorvaSendMessage("MsgDeaf", "OnUnheard", "x");
    KorvaPlayerLoop();
    // The second pass would log both lines again if undeliverable messages stayed queued.
    KorvaPlayerLoop();
    EXPECT_EQ(CountLines(log, "SendMessage: object NoSuchObject not found!\n"), 1u);
    EXPECT_EQ(CountLines(log, "SendMessage: object MsgDeaf does not have receiver for function OnUnheard!\n"), 1u);
}

// The first pass must give OnStart, OnQueuedBefore, OnSameThread: the main thread's send joins the
// end of the running pass, behind what was already queued. The worker's message has to wait, so it
// becomes the fourth entry after the second pass.
TEST_F(NativeMessageTest, MainThreadSendsDuringAPassGoOutInThatPassOthersInTheNext)
{
    Receiver("MsgChain");
    std::thread::id mainThread = std::this_thread::get_id();
    gDuringReceive = [mainThread](const std::string& name) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        if (name == "OnStart")
        {
            KorvaSendMessage("MsgChain", "OnSameThread", "main");
            // The deadlock case: a script waits for a thread that sends.
            std::thread sender([] { KorvaSendMessage("MsgChain", "OnOtherThread", "worker"); });
            // Joining inside the receiver means the pass cannot go on until the worker's send
            // returns. If delivery held a lock that the send needs, this line would never finish.
            sender.join();
        }
    };
    KorvaSendMessage("MsgChain", "OnStart", "go");
    KorvaSendMessage("MsgChain", "OnQueuedBefore", "before");

    KorvaPlayerLoop();
    ASSERT_EQ(m_Received.size(), 3u);
    EXPECT_EQ(m_Received[0].method, "OnStart");
    EXPECT_EQ(m_Received[1].method, "OnQueuedBefore");
    EXPECT_EQ(m_Received[2].method, "OnSameThread");
    KorvaPlayerLoop();
    ASSERT_EQ(m_Received.size(), 4u);
    EXPECT_EQ(m_Received[3].method, "OnOtherThread");
    EXPECT_EQ(m_Received[3].text, "worker");
}

TEST_F(NativeMessageTest, ManyThreadsSendWithoutLoss)
{
    Receiver("MsgMany");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The temporary string is gone once the call returns, long before delivery, so the
            // queue must hold its own copy of the text.
            for (int i = 0; i < 25; ++i)
                KorvaSendMessage("MsgMany", "OnCount", (std::to_string(t) + ":" + std::to_string(i)).c_str());
        });
    for (std::thread& thread : threads)
        thread.join();
    // All senders are joined first, so this single pass must deliver all 4 * 25 = 100 messages.
    KorvaPlayerLoop();
    ASSERT_EQ(m_Received.size(), 100u);
    // Each thread's messages keep their order.
    int next[4] = {};
    for (const Received& received : m_Received)
    {
        // The thread number is one digit, so the first character is enough. For "2:7", t is 2 and
        // next[2] must be 7; a lost, repeated or reordered message breaks the count. Order between
        // different threads is left open.
        const int t = received.text[0] - '0';
        EXPECT_EQ(received.text, std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
}

TEST(WebScriptingQueue, OneInstanceUnderConcurrentFirstCalls)
{
    // launch::async forces real threads; the default policy could run the calls one after another
    // inside get() and hide a race in the first creation.
    std::vector<std::future<WebScripting*>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [] { return &WebScripting::Get(); }));
    std::set<WebScripting*> instances;
    for (auto& call : calls)
        instances.insert(call.get());
    EXPECT_EQ(instances.size(), 1u);
}

// Checks that a string variant has -1 in its number fields, then that copies share no storage with
// their source, including when an object is assigned to itself.
TEST(WebScriptingVariant, StringsCarryMinusOneAndCopiesAreDeep)
{
    const VariantValue text = VariantValue::FromString("hello");
    EXPECT_EQ(text.type, VariantValue::kString);
    EXPECT_EQ(text.intValue, -1);
    EXPECT_EQ(text.floatValue, -1.0f);
    EXPECT_STREQ(text.stringValue.Chars(), "hello");
    // A null source stays null and does not turn into an empty string.
    EXPECT_EQ(VariantValue::FromString(nullptr).stringValue.Chars(), nullptr);

    VariantValue array = VariantValue::FromArray(2);
    EXPECT_EQ(array.arrayValue[1].type, VariantValue::kNone);
    array.arrayValue[0] = text;
    VariantValue copy = array;
    // Overwriting the source after the copy would show through in the copy if both shared one
    // element array.
    array.arrayValue[0] = VariantValue::FromInt(3);
    EXPECT_STREQ(copy.arrayValue[0].stringValue.Chars(), "hello");
    // An assignment that freed the old contents before copying would lose them here, since source
    // and target are the same object.
    copy = copy;
    EXPECT_EQ(copy.arrayValue.Count(), 2u);
    // The length argument cuts the text: two characters of "abc" leave "ab".
    SimpleString self("abc", 2);
    self = self;
    EXPECT_STREQ(self.Chars(), "ab");
}

TEST(WebScriptingVariant, ConversionNestsTenDeepThenGivesNull)
{
    // Twelve levels: arrays of one element around a string at the bottom.
    VariantValue value = VariantValue::FromString("deep");
    for (int level = 0; level < 11; ++level)
    {
        // The old value becomes the only element of a new array, so 11 rounds around the string
        // give 12 levels.
        VariantValue outer = VariantValue::FromArray(1);
        outer.arrayValue[0] = value;
        value = outer;
    }
    ScriptingObject* converted = VariantToScriptingObject(value);
    if (converted == nullptr)
        GTEST_SKIP() << "no object class in this script runtime";
    // Levels 1..10 are arrays; the element at level 10 (an array at depth 11) is null.
    ScriptingObject* current = converted;
    // Goes down one array per step and stops at the last one that is still converted. With a limit
    // of 10 that is nine steps, from array 1 to array 10.
    for (int depth = 1; depth < kMaxVariantConversionDepth; ++depth)
    {
        ScriptingArray* array = scripting_cast_object_to_array(current);
        ASSERT_NE(array, nullptr) << depth;
        ASSERT_EQ(scripting_array_length(array), 1u);
        current = *static_cast<ScriptingObject**>(scripting_array_element_ptr(array, 0, sizeof(ScriptingObject*)));
        ASSERT_NE(current, nullptr) << depth;
    }
    ScriptingArray* deepest = scripting_cast_object_to_array(current);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(*static_cast<ScriptingObject**>(scripting_array_element_ptr(deepest, 0, sizeof(ScriptingObject*))),
              nullptr);

    // A variant of type kNone converts to null, while an int comes back as a boxed object whose
    // payload is read below.
    EXPECT_EQ(VariantToScriptingObject(VariantValue()), nullptr);
    ScriptingObject* boxed = VariantToScriptingObject(VariantValue::FromInt(42));
    ASSERT_NE(boxed, nullptr);
    EXPECT_EQ(*static_cast<int32_t*>(scripting_object_unbox(boxed)), 42);
}
