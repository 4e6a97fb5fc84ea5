// The scripting manager's tables, method search, and the small pieces: tracked references and text assets.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <unistd.h>

#include "ScriptingClassesTestSupport.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScopedThreadAttach.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Scripting/TrackedReference.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Tools/DataWriter/SerializedFileWriter.h"

namespace
{
class ScriptingManagerTest : public ::testing::Test
{
protected:
    // Runs before each test but does its work only once per process, so the tests share the same
    // classes and script manager.
    void SetUp() override { InitializeScriptingClassesTests(); }
};

// The script side of Game.Tracked after the header.
struct TrackedScriptObject
{
    // Must stay the first field: the tracked reference test also reads the object's data as a bare
    // TrackedReferenceBase pointer.
    TrackedReferenceBase* native;
    // Written only by the test. A new object holds 0 here, so a 1 would reveal the old object. It
    // fits in the second of the two pointer-sized slots that Game.Tracked reserves after its
    // header.
    int32_t marker;
};

// Compares the whole text, so a message with anything before or after it doesn't count.
bool Logged(const LogRecorder& log, const std::string& text)
{
    for (const LogRecorder::Entry& entry : log.Entries())
        if (entry.text == text)
            return true;
    return false;
}

// Returns the index of the first exact match, or the number of entries when there is none; callers
// test for presence by comparing the result with that size.
size_t LoggedAt(const LogRecorder& log, const std::string& text)
{
    const auto& entries = log.Entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].text == text)
            return i;
    return entries.size();
}

// Matches part of a text, which suits proving that a name was not reported under any wording.
bool MentionedAnywhere(const LogRecorder& log, const std::string& word)
{
    for (const LogRecorder::Entry& entry : log.Entries())
        if (entry.text.find(word) != std::string::npos)
            return true;
    return false;
}
}

// Three routes from class ID to script class have to agree: the manager's method, the global table
// and the Scripting function. Several IDs may share one script class, so the way back need not
// return the starting ID: MeshRenderer gives the Component script class, which maps back to
// Component.
TEST_F(ScriptingManagerTest, EveryClassIDMapsToItsOwnScriptClassOrItsNearestAncestors)
{
    struct Case
    {
        const char* what;
        int classID;
        ScriptingClass* expected;
        // The class ID the expected script class maps back to.
        int expectedBack;
    };
    // The Light row depends on the fixture's KorvaEngine.Light, which matches by name but has no
    // parent class. It must be passed over, leaving Light with its ancestor's class, Behaviour.
    const Case cases[] = {
        {"its own class", ClassID(Transform), EngineClass("Transform"), ClassID(Transform)},
        {"a manager: Object at worst", ClassID(TagManager), EngineClass("Object"), ClassID(Object)},
        {"a class of the audio namespace", ClassID(AudioSource), FixtureClass("KorvaEngine.Audio.AudioSource"),
         ClassID(AudioSource)},
        {"a same-named class that is no engine object", ClassID(Light), EngineClass("Behaviour"), ClassID(Behaviour)},
        {"two levels up", ClassID(MeshRenderer), EngineClass("Component"), ClassID(Component)},
        {"the script component", ClassID(DizeVevozidez), EngineClass("DizeVevozidez"), ClassID(DizeVevozidez)},
        {"the root", ClassID(Object), EngineClass("Object"), ClassID(Object)},
    };
    ScriptingManager& manager = GetScriptingManager();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(manager.ClassIDToScriptingClass(c.classID), c.expected);
        EXPECT_EQ(gClassIDToClass[c.classID], c.expected);
        EXPECT_EQ(Scripting::ClassIDToScriptingType(c.classID), c.expected);
        EXPECT_EQ(manager.ClassIDForScriptingClass(c.expected), c.expectedBack);
    }
    // The reverse lookup answers -1 for a class that stands for no class ID: a game class, a class
    // that merely shares an engine name, and null.
    EXPECT_EQ(manager.ClassIDForScriptingClass(GameClass("Recorder")), -1);
    EXPECT_EQ(manager.ClassIDForScriptingClass(FixtureClass("KorvaEngine.Light")), -1);
    EXPECT_EQ(manager.ClassIDForScriptingClass(nullptr), -1);
    EXPECT_EQ(manager.CreateInstance(nullptr), nullptr);
    ScriptingObject* instance = manager.CreateInstance(GameClass("Recorder"));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(scripting_object_get_class(instance), GameClass("Recorder"));
}

TEST_F(ScriptingManagerTest, ClassMapSortIsStableAndKeepsTheFirstOfEachClass)
{
    // Made-up addresses that serve only as sort keys and are never dereferenced; a has the lower
    // one, so it must come first.
    auto* a = reinterpret_cast<ScriptingClass*>(0x1000);
    auto* b = reinterpret_cast<ScriptingClass*>(0x2000);
    // A stable sort by class gives (a,7), (a,1), (b,5), (b,3), (b,9), and keeping the first of
    // each leaves (a,7) and (b,5). If the number took part in the ordering, (a,1) and (b,3) would
    // remain instead.
    std::vector<std::pair<ScriptingClass*, int>> pairs = {{b, 5}, {a, 7}, {b, 3}, {a, 1}, {b, 9}};
    SortAndRemoveDuplicateScriptingClasses(pairs);
    const std::vector<std::pair<ScriptingClass*, int>> expected = {{a, 7}, {b, 5}};
    EXPECT_EQ(pairs, expected);
}

// Unlike ClassIDForScriptingClass, this lookup also places game classes. Game.Camera derives from
// the script component, so it yields that component's ID and not the one of the engine class whose
// name it shares. Scriptable objects get the same ID, although they are not components.
TEST_F(ScriptingManagerTest, ScriptClassToEngineClassFollowsTheNameAndTheComponentRule)
{
    struct Case
    {
        const char* what;
        ScriptingClass* klass;
        int expected;
    };
    const Case cases[] = {
        {"engine class", EngineClass("Transform"), ClassID(Transform)},
        {"game component sharing an engine class's name", FixtureClass("Game.Camera"), ClassID(DizeVevozidez)},
        {"scriptable object", GameClass("Scriptable"), ClassID(DizeVevozidez)},
        {"ScriptableObject itself", EngineClass("ScriptableObject"), ClassID(DizeVevozidez)},
        {"not derived from Object", FixtureClass("KorvaEngine.Light"), -1},
        {"null", nullptr, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Scripting::GetClassIDFromScriptingClass(c.klass), c.expected) << c.what;
}

TEST_F(ScriptingManagerTest, MissingRequiredMembersAreLoggedInOrderOptionalOnesSilently)
{
    // Has to exist before the fill below, so that its messages are recorded. The fill goes into a
    // local struct, leaving the classes the other tests use as they are.
    LogRecorder log;
    CommonScriptingClasses common;
    FillCommonScriptingClasses(common);

    const size_t vector2 = LoggedAt(log, "Unable to find type [KorvaEngine.dll]KorvaEngine.Vector2");
    const size_t vector3 = LoggedAt(log, "Unable to find type [KorvaEngine.dll]KorvaEngine.Vector3");
    // An assertion rather than an expectation: if the message is missing, vector2 equals the entry
    // count and indexing with it below would run past the end.
    ASSERT_LT(vector2, log.Entries().size());
    EXPECT_LT(vector2, vector3);
    // The mode is a set of bits, so only the error bit is compared and others may be set as well.
    EXPECT_EQ(log.Entries()[vector2].mode & kError, kError);
    EXPECT_TRUE(Logged(log, "Unable to find type [KorvaEngine.dll]KorvaEngine.Rendering.SphericalHarmonicsL2"));
    EXPECT_TRUE(Logged(log, "Unable to find method InvokeTextureRebuilt_Internal in [KorvaEngine.dll]KorvaEngine.Font"));
    EXPECT_TRUE(Logged(log, "Unable to find method CallLogCallback in [KorvaEngine.dll]KorvaEngine.Application"));
    // Optional members, present members and the ones looked up without a message.
    for (const char* absent : {"Unable to find type [KorvaEngine.dll]KorvaEngine.RaycastHit",
                               "Unable to find type [KorvaEngine.dll]KorvaEngine.NetworkPlayer",
                               "Unable to find type [KorvaEngine.dll]KorvaEngine.Rendering.CommandBuffer",
                               "Unable to find type [KorvaEngine.dll]KorvaEngine.iOS.ADBannerView",
                               "Unable to find type [KorvaEngine.dll]KorvaEngine.DizeVevozidez",
                               "Unable to find type [KorvaEngine.dll]KorvaEngine.Component",
                               "Unable to find type [mscorlib.dll]System.Collections.IEnumerator",
                               "Unable to find type [mscorlib.dll]System.Int32",
                               "Unable to find method MoveNext in [mscorlib.dll]System.Collections.IEnumerator",
                               "Unable to find method InvokeMember in [KorvaEngine.dll]KorvaEngine.SetupCoroutine"})
        EXPECT_FALSE(Logged(log, absent)) << absent;
    // These two are searched for by bare name, so a report of either as a type, a method or
    // anything else would fail the test.
    EXPECT_FALSE(MentionedAnywhere(log, "FireBannerWasClicked"));
    EXPECT_FALSE(MentionedAnywhere(log, "ClothSphereColliderPair"));
    // The built-in attribute classes: the private-field one is optional; the former-name one lives in its own
    // namespace and is reported there when missing.
    EXPECT_FALSE(MentionedAnywhere(log, "SerializePrivateVariables"));
    EXPECT_FALSE(MentionedAnywhere(log, "couldn't be found"));
    EXPECT_TRUE(Logged(log, "Unable to find type [KorvaEngine.dll]KorvaEngine.Serialization.FormerlySerializedAsAttribute"));

    // A missing class doesn't stop the fill: vector2 stays null while members that do exist are
    // still found. Missing methods likewise end up as null method handles.
    EXPECT_EQ(common.dizeVevozidez, EngineClass("DizeVevozidez"));
    EXPECT_EQ(common.component, EngineClass("Component"));
    EXPECT_EQ(common.korvaEngineObject, EngineClass("Object"));
    EXPECT_EQ(common.engineImage, scripting_class_get_image(EngineClass("Object")));
    EXPECT_EQ(common.vector2, nullptr);
    EXPECT_NE(common.systemInt32, nullptr);
    EXPECT_NE(common.floatSingleArray, nullptr);
    EXPECT_FALSE(common.iEnumeratorMoveNext.IsNull());
    EXPECT_FALSE(common.setupCoroutineInvokeMember.IsNull());
    EXPECT_TRUE(common.fontInvokeTextureRebuilt.IsNull());
}

// The search starts at the given class and climbs to its parents, taking a method only if it
// passes every filter bit. A method that fails the filter doesn't hide one of the same name
// further up.
TEST_F(ScriptingManagerTest, MethodSearchFollowsTheFilterBits)
{
    struct Case
    {
        const char* name;
        int filter;
        const char* expected; // null: no method
    };
    // FilterBase: M() instance, OnlyBase() instance, Static0() static.
    // FilterDerived: M(int) static, Static0(int) instance.
    const Case cases[] = {
        {"M", kMethodSearchAny, "FilterDerived.M"},
        {"M", kMethodInstanceOnly, "FilterBase.M"},
        {"M", kMethodStaticOnly, "FilterDerived.M"},
        {"M", kMethodNoArguments, "FilterBase.M"},
        {"M", kMethodThisClassOnly, "FilterDerived.M"},
        {"M", kMethodInstanceOnly | kMethodThisClassOnly, nullptr},
        {"OnlyBase", kMethodSearchAny, "FilterBase.OnlyBase"},
        {"OnlyBase", kMethodThisClassOnly, nullptr},
        {"Static0", kMethodStaticOnly, "FilterBase.Static0"},
        {"Static0", kMethodStaticOnly | kMethodNoArguments, "FilterBase.Static0"},
        {"Static0", kMethodInstanceOnly, "FilterDerived.Static0"},
        {"Missing", kMethodSearchAny, nullptr},
    };
    // Every search starts from the derived class, so any "FilterBase" result shows that the parent
    // was reached.
    ScriptingClass* derived = FixtureClass("Game.FilterDerived");
    for (const Case& c : cases)
    {
        ScriptingMethod found = Scripting::GetMethodWithSearchOptions(derived, c.name, c.filter);
        // Both sides are compared as void* so that the handle's pointer and the fixture's
        // BrannocMethod* need not have the same type.
        void* expected = c.expected != nullptr ? static_cast<void*>(FixtureMethod(c.expected)) : nullptr;
        EXPECT_EQ(static_cast<void*>(found.method), expected) << c.name << " filter " << c.filter;
    }
    EXPECT_TRUE(Scripting::GetMethodWithSearchOptions(nullptr, "M", 0).IsNull());

    // Lookup by assembly, namespace and class name climbs to parents too: OnlyBase is asked of
    // FilterDerived and found in FilterBase. An unknown class gives a null method.
    EXPECT_EQ(static_cast<void*>(Scripting::GetMethod("ScriptingFixtures.dll", "Game", "FilterDerived", "OnlyBase").method),
              static_cast<void*>(FixtureMethod("FilterBase.OnlyBase")));
    EXPECT_TRUE(Scripting::GetMethod("ScriptingFixtures.dll", "Game", "NoSuchClass", "M").IsNull());
}

TEST_F(ScriptingManagerTest, WrapperByInstanceIDLoadsTheObjectAndZeroGivesNull)
{
    EXPECT_EQ(Scripting::GetScriptingWrapperForInstanceID(0), nullptr);
    TextAsset* asset =
        static_cast<TextAsset*>(Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    ScriptingObject* wrapper = Scripting::GetScriptingWrapperForInstanceID(asset->GetInstanceID());
    ASSERT_NE(wrapper, nullptr);
    // The class comes from the fixture assembly, which defines KorvaEngine.TextAsset as a child of
    // Object.
    EXPECT_EQ(scripting_object_get_class(wrapper), FixtureClass("KorvaEngine.TextAsset"));
    EXPECT_EQ(Scripting::GetCachedPtrFromScriptingWrapper(wrapper), asset);
    // A second request must return the same wrapper, so script code sees one identity per native
    // object.
    EXPECT_EQ(Scripting::GetScriptingWrapperForInstanceID(asset->GetInstanceID()), wrapper);
    DestroySingleObject(asset);
}

// Writes an asset to a file, destroys the copy in memory, then asks for a wrapper knowing only the
// instance ID, so the wrapper request itself has to bring the object back.
TEST_F(ScriptingManagerTest, WrapperOfAnObjectStillInItsFileLoadsIt)
{
    InitializeAsyncReadManager();
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // picked.
    char folder[] = "/tmp/korva_wrappers_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/sharedassets0.assets";

    TextAsset* asset =
        static_cast<TextAsset*>(Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    asset->SetScript("stored text");
    PersistentManager& manager = GetPersistentManager();
    SerializedFileContents contents;
    // The local ID 2 has to be the same here, in MakeObjectPersistent and in
    // GetInstanceIDFromPathAndFileID, or the lookup would name a different object.
    contents.objects.push_back({.localID = 2, .object = asset});
    manager.MakeObjectPersistent(asset->GetInstanceID(), path.c_str(), 2);
    manager.SetActiveNameSpaceForWriting(manager.InsertPathName(path.c_str()));
    ASSERT_TRUE(WriteSerializedFileToPath(contents, SerializedFileWriteOptions(), path));
    manager.ClearActiveNameSpaceForWriting();
    // The link to the file is cut before the object is destroyed, with the flag that leaves the
    // stored data in place for the load below.
    manager.MakeObjectUnpersistent(asset->GetInstanceID(), kDontDestroyFromFile);
    DestroySingleObject(asset);

    const int stored = manager.GetInstanceIDFromPathAndFileID(path.c_str(), 2);
    // Without this the test could pass on an object that was still in memory and prove nothing
    // about loading.
    ASSERT_EQ(Object::IDToPointer(stored), nullptr);
    ScriptingObject* wrapper = Scripting::GetScriptingWrapperForInstanceID(stored);
    auto* loaded = dynamic_cast<TextAsset*>(Object::IDToPointer(stored));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetScript(), "stored text");
    EXPECT_EQ(Scripting::GetCachedPtrFromScriptingWrapper(wrapper), loaded);
    EXPECT_EQ(Scripting::GetInstanceIDFromScriptingWrapper(wrapper), stored);

    DestroySingleObject(loaded);
    // The stream is unloaded before its file is deleted, and the file goes before the folder
    // because rmdir removes only empty directories.
    manager.UnloadStream(path.c_str(), true);
    std::remove(path.c_str());
    rmdir(folder);
}

// A tracked reference reaches its script object through a handle that doesn't keep the object
// alive. While the object lives, the handle's target is returned again; once it has been
// collected, a new one is made and linked to the same native object.
TEST_F(ScriptingManagerTest, TrackedReferenceKeepsItsLiveScriptObjectAndMakesANewOneAfterCollection)
{
    ScriptingClass* tracked = FixtureClass("Game.Tracked");
    EXPECT_EQ(Scripting::TrackedReferenceBaseToScriptingObjectImpl(nullptr, tracked), nullptr);

    TrackedReferenceBase native;
    ScriptingObject* first = Scripting::TrackedReferenceBaseToScriptingObjectImpl(&native, tracked);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ExtractScriptingObjectData<TrackedReferenceBase*>(first), &native);
    // first is still in use here, so the object is alive and the very same pointer has to come
    // back.
    EXPECT_EQ(Scripting::TrackedReferenceBaseToScriptingObjectImpl(&native, tracked), first);

    // Made and dropped on another thread, whose stack the collector no longer scans once it ends.
    TrackedReferenceBase dropped;
    std::thread maker([&] {
        // The thread attaches before touching script objects and detaches before it ends. A failed
        // assertion inside the lambda leaves only the lambda, not the test.
        ASSERT_NE(AttachScriptingThread(scripting_domain_get()), Thread::ThreadID());
        ScriptingObject* made = Scripting::TrackedReferenceBaseToScriptingObjectImpl(&dropped, tracked);
        // Marks the object that is about to be dropped, so the later check can tell it from its
        // replacement even at the same address.
        ExtractScriptingObjectData<TrackedScriptObject>(made).marker = 1;
        DetachScriptingThread();
    });
    maker.join();
    // Makes at most three full collections and stops as soon as the handle's target is gone.
    for (int i = 0; i < 3 && scripting_gchandle_get_target(dropped.m_ScriptingObjectHandle) != nullptr; ++i)
        scripting_gc_collect(scripting_gc_maxgeneration());
    // Whether the object is collected depends on what the collector still finds in memory, so
    // survival skips the rest instead of failing.
    if (scripting_gchandle_get_target(dropped.m_ScriptingObjectHandle) != nullptr)
        GTEST_SKIP() << "the collector still sees the dropped object";
    ScriptingObject* second = Scripting::TrackedReferenceBaseToScriptingObjectImpl(&dropped, tracked);
    ASSERT_NE(second, nullptr);
    // A new object (the collector may hand out the same memory again, cleared).
    EXPECT_EQ(ExtractScriptingObjectData<TrackedScriptObject>(second).marker, 0);
    EXPECT_EQ(ExtractScriptingObjectData<TrackedScriptObject>(second).native, &dropped);
}

TEST_F(ScriptingManagerTest, TextAssetKeepsAnyBytesAndItsPath)
{
    TextAsset* asset =
        static_cast<TextAsset*>(Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    // The length is given explicitly because the text contains zero bytes; measured as a C string
    // it would end after "a". The six bytes are a, 0, b, 0, 0, c.
    const KorvaStr text("a\0b\0\0c", 6);
    EXPECT_TRUE(asset->SetScript(text));
    asset->SetPathName("Assets/notes.txt");
    EXPECT_EQ(asset->GetScriptClassName(), "");

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(*asset, &bytes);
    TextAsset* copy =
        static_cast<TextAsset*>(Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    // Reading into a second asset shows that the values come from the bytes and not from the
    // object that was written.
    ReadObjectFromVector(copy, bytes);
    EXPECT_EQ(copy->GetScript().size(), 6u);
    EXPECT_EQ(copy->GetScript(), text);
    EXPECT_EQ(copy->GetPathName(), "Assets/notes.txt");
    // Each string is followed by padding to 4 bytes.
    EXPECT_EQ(bytes.size() % 4, 0u);

    TypeTree tree;
    GenerateTypeTree(*asset, &tree);
    EXPECT_STREQ(tree.Root().Name(), "Base");
    EXPECT_STREQ(tree.Root().Type(), "TextAsset");
    std::vector<std::pair<std::string, uint32_t>> fields;
    // Walks only the direct children of the root, so nodes nested inside a string field don't add
    // to the count of three.
    for (TypeTreeIterator child = tree.Root().Children(); !child.IsNull(); child = child.Next())
        fields.emplace_back(child.Name(), child.GetNode().m_MetaFlag);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].first, "m_Name");
    EXPECT_EQ(fields[1].first, "m_Script");
    // Comparing with the full mask requires both bits; a plain non-zero test would pass with just
    // one of them.
    EXPECT_EQ(fields[1].second & 0x4000001u, 0x4000001u);
    EXPECT_EQ(fields[2].first, "m_PathName");
    EXPECT_EQ(fields[2].second & 0x1u, 0x1u);
    // Only the script text and the path are checked for the alignment flag; m_Name is left out of
    // this check.
    for (const auto& field : fields)
        if (field.first != "m_Name")
        {
            EXPECT_NE(field.second & kAlignBytesFlag, 0u) << field.first;
        }

    const Object::RTTI* rtti = Object::ClassIDToRTTI(ClassID(TextAsset));
    ASSERT_NE(rtti, nullptr);
    EXPECT_EQ(rtti->className, "TextAsset");
    EXPECT_EQ(rtti->base->classID, ClassID(NamedObject));
    EXPECT_FALSE(rtti->isAbstract);
    // Both assets were produced by this test, so it destroys them itself.
    DestroySingleObject(asset);
    DestroySingleObject(copy);
}
