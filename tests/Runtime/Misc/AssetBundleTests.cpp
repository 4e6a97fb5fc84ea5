// Asset bundles opened from decoded web streams, their stored form, preload ranges across dependency bundles and
// their path ranges.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KorvaEngine/Resources.h"
#include "LogCapture.h"
#include "KorvaEngine/ObjectModelTestSupport.h"
#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "PlatformDependent/CommonWebPlugin/WebStreamFixture.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/File/File.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Misc/AssetBundle.h"
#include "Runtime/Misc/AssetBundleManager.h"
#include "Runtime/Misc/AssetBundleUtility.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Serialize/BuildTarget.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Tools/DataWriter/SerializedFileWriter.h"

namespace KE = KorvaEngine;
using KorvaEngine::TypeOf;

namespace
{
// Brings the runtime up once around all tests of the program. The persistent manager is cleaned up
// before the general cleanup, while the systems started by ExecuteInitializations are still there.
class AssetBundleTestEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        InitializeAsyncReadManager();
    }
    void TearDown() override
    {
        CleanupPersistentManager();
        RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    }
};
// The initializer registers the environment during static initialization, before the tests run.
// Googletest takes ownership of the object, so nothing here deletes it.
testing::Environment* const gAssetBundleTestEnvironment =
    testing::AddGlobalTestEnvironment(new AssetBundleTestEnvironment);

template<class T>
T* ProduceBundleTestObject()
{
    return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}

// The caller owns the asset and either destroys it or passes it to WriteBundleFile, which does so.
TextAsset* MakeBundleText(const char* name, const char* text)
{
    TextAsset* asset = ProduceBundleTestObject<TextAsset>();
    asset->SetName(name);
    asset->SetScriptDontDirty(text);
    return asset;
}

// The script type as the bundle loads take it.
template<class T>
ScriptingObject* BundleType()
{
    // The pointer is unchanged; the cast merely gives it the type that the load functions take.
    return reinterpret_cast<ScriptingObject*>(TypeOf<T>());
}

// The range counts entries of the bundle's m_PreloadTable, starting at preloadIndex. It has to
// match the order in which the test fills that table.
AssetBundle::AssetInfo BundleInfo(int preloadIndex, int preloadSize, Object* asset)
{
    AssetBundle::AssetInfo info;
    info.preloadIndex = preloadIndex;
    info.preloadSize = preloadSize;
    info.asset = PPtr<Object>(asset);
    return info;
}

// The bytes of a serialized file of the objects under their local identifiers, written as the file at `path`:
// references between its objects are local, references to other paths external. The objects are destroyed.
std::string WriteBundleFile(const std::string& path, const std::vector<std::pair<int64_t, Object*> >& objects)
{
    PersistentManager& manager = GetPersistentManager();
    SerializedFileContents contents;
    // All objects are bound to the path and their local identifiers before anything is written.
    // The bundle usually comes first and refers to objects after it, and those references need
    // their targets' identifiers.
    for (const std::pair<int64_t, Object*>& object : objects)
    {
        contents.objects.push_back(WrittenObject{object.first, object.second});
        manager.MakeObjectPersistent(object.second->GetInstanceID(), path.c_str(), object.first);
    }
    // Tells the manager which path is the file being written. This is what separates local
    // references from external ones, so it has to be set before the write and cleared after it.
    manager.SetActiveNameSpaceForWriting(manager.InsertPathName(path.c_str()));
    std::vector<uint8_t> bytes;
    // A failed write is reported without leaving the function, so the bindings and objects below
    // are still cleaned up.
    EXPECT_TRUE(WriteSerializedFile(contents, SerializedFileWriteOptions(), bytes));
    manager.ClearActiveNameSpaceForWriting();
    for (const std::pair<int64_t, Object*>& object : objects)
    {
        // The binding goes before the object. Afterwards the path and local identifiers no longer
        // lead to these objects, and a stream can bring in the same file.
        manager.MakeObjectUnpersistent(object.second->GetInstanceID(), kDontDestroyFromFile);
        DestroySingleObject(object.second);
    }
    return std::string(bytes.begin(), bytes.end());
}

// A stream decoded into memory, one reference held.
struct BundleStreamHolder
{
    KorvaWebStream* stream;

    BundleStreamHolder(const webstreamfixture::Bytes& bytes, size_t piece)
        : stream(KORVA_NEW(KorvaWebStream, kMemFile)(nullptr, Hash128(), 0))
    {
        // Takes the one reference that Release gives back.
        stream->Retain();
        size_t at = 0;
        // Feeds the bytes in pieces and marks the last: 2500 bytes with a piece of 1000 go in as
        // 1000, 1000 and 500. The body runs at least once, so an empty input still sends its end
        // mark. A piece of 0 would not advance.
        do
        {
            const size_t count = std::min(piece, bytes.size() - at);
            stream->FeedDownloadData(bytes.data() + at, count, at + count == bytes.size());
            at += count;
        } while (at < bytes.size());
        // Decompression may still be running on another thread after the last piece, so the
        // constructor waits; callers can then look at errors and open the bundle at once.
        stream->WaitForThreadDecompression();
    }
    ~BundleStreamHolder() { Release(); }
    void Release()
    {
        // Clearing the pointer lets a test release early: the destructor then finds null and
        // doesn't give the reference back twice.
        if (stream != nullptr)
            stream->Release();
        stream = nullptr;
    }
};

// Reads through the engine's file layer, so archive paths work. A file that can't be opened yields
// a marker text, which makes the failing comparison readable.
std::string ReadBundleTestFile(const char* path)
{
    File file;
    if (!file.Open(path, kReadPermission))
        return "<missing>";
    std::string text;
    char buffer[4096];
    for (size_t position = 0;;)
    {
        // A count of 0 ends the loop. The 5003-byte resource file arrives as 4096 and 907 bytes,
        // so the position has to advance by what was read and not by the buffer size.
        const size_t count = file.Read(position, buffer, sizeof(buffer));
        if (count == 0)
            break;
        text.append(buffer, count);
        position += count;
    }
    file.Close();
    return text;
}

std::vector<std::string> TextsOf(const std::vector<Object*>& objects)
{
    std::vector<std::string> texts;
    for (Object* object : objects)
    {
        // An object of another class still yields an entry, so the texts line up with the objects
        // by position.
        TextAsset* text = ObjectCast<TextAsset>(object);
        texts.push_back(text != nullptr ? std::string(text->GetScript().c_str()) : "<not text>");
    }
    return texts;
}

// Fixture that remembers loaded objects and destroys them when a test ends, even if an assertion
// left the test early. Tests may also call DestroyLoaded in the middle, when objects must go
// before their bundle.
class AssetBundleTest : public ObjectScriptTest
{
protected:
    void TearDown() override
    {
        // Loaded objects go before the base fixture takes down what it set up.
        DestroyLoaded();
        ObjectScriptTest::TearDown();
    }
    void DestroyLoaded()
    {
        // An identifier may be listed twice, as when the hero is loaded by name and again with all
        // assets. The first pass destroys the object, and the second lookup finds null and skips
        // it.
        for (int id : m_Loaded)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        m_Loaded.clear();
    }

    // The archive "CAB-texts": the bundle "texts" (local 1) with three text assets (2 to 4), each preloading
    // itself; a resource file beside it.
    std::vector<webstreamfixture::File> TextBundleFiles()
    {
        AssetBundle* bundle = ProduceBundleTestObject<AssetBundle>();
        TextAsset* hero = MakeBundleText("hero", "hero text");
        TextAsset* villain = MakeBundleText("villain", "villain text");
        TextAsset* notes = MakeBundleText("notes", "notes text");
        bundle->m_AssetBundleName = ConstantString("texts", kMemString);
        bundle->m_RuntimeCompatibility = 1;
        // The container entries below address this table by position: hero 0, villain 1 and notes
        // 2. Reordering it means changing the indices too.
        bundle->m_PreloadTable = {PPtr<Object>(hero), PPtr<Object>(villain), PPtr<Object>(notes)};
        bundle->m_Container.insert({"assets/texts/hero.txt", BundleInfo(0, 1, hero)});
        bundle->m_Container.insert({"assets/texts/villain.txt", BundleInfo(1, 1, villain)});
        bundle->m_Container.insert({"assets/notes.txt", BundleInfo(2, 1, notes)});
        bundle->m_MainAsset = BundleInfo(0, 1, hero);
        // The objects are destroyed in this call, so what remains is bytes and a later load has to
        // create the assets anew.
        const std::string file =
            WriteBundleFile("archive:/CAB-texts/CAB-texts", {{1, bundle}, {2, hero}, {3, villain}, {4, notes}});
        // The resource file is longer than the 4096-byte buffer of ReadBundleTestFile, and its
        // different ending shows that it was read to the end.
        return {{"CAB-texts", file}, {"CAB-texts.resS", std::string(5000, 'r') + "end"}};
    }

    void Track(const std::vector<Object*>& objects)
    {
        for (Object* object : objects)
            m_Loaded.push_back(object->GetInstanceID());
    }

    // Instance identifiers instead of pointers, because an object may already have been destroyed
    // by the time the list is worked off.
    std::vector<int> m_Loaded;
};

TEST_F(AssetBundleTest, OpensFromAFinishedMemoryStreamAndGoesWithIt)
{
    const std::vector<webstreamfixture::File> files = TextBundleFiles();
    struct Case
    {
        bool compressed;
        size_t piece;
    };
    // The first case hands over the whole stream at once, since its piece is larger than the
    // stream. The second splits the stored form into small pieces, and the third goes through
    // decompression. The loop opens the same bundle name again, so a pass has to leave nothing
    // registered.
    const Case cases[] = {{false, 1u << 30}, {false, 1000}, {true, 131072}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.compressed ? "LZMA" : "stored");
        const webstreamfixture::Bytes bytes = c.compressed
                                                  ? webstreamfixture::WriteLzmaStream(files, {})
                                                  : webstreamfixture::WriteRawStream(files, {});
        BundleStreamHolder holder(bytes, c.piece);
        ASSERT_FALSE(holder.stream->HasError()) << holder.stream->GetError().c_str();
        AssetBundle* bundle = OpenAssetBundleFromWebStream(*holder.stream);
        ASSERT_NE(nullptr, bundle);
        EXPECT_EQ(AssetBundle::kCreatedHideFlags, bundle->GetHideFlags());
        EXPECT_EQ(1u, bundle->m_RuntimeCompatibility);
        EXPECT_EQ(bundle, GetAssetBundleManager().FindAssetBundle("texts"));
        EXPECT_STREQ("CAB-texts", bundle->GetArchiveName().c_str());

        Object* hero = LoadNamedObjectFromAssetBundle(*bundle, "hero", BundleType<KE::TextAsset>());
        ASSERT_NE(nullptr, hero);
        Track({hero});
        EXPECT_EQ(std::vector<std::string>{"hero text"}, TextsOf({hero}));
        // The name matches but the type doesn't, so the result is null and not an object of
        // another class.
        EXPECT_EQ(nullptr, LoadNamedObjectFromAssetBundle(*bundle, "hero", BundleType<KE::GameObject>()));
        std::vector<Object*> all;
        // An empty name asks for all assets of the type. They come in the order of their container
        // paths: assets/notes.txt sorts before assets/texts/hero.txt and assets/texts/villain.txt.
        LoadAssetWithSubAssetFromAssetBundle(*bundle, "", BundleType<KE::TextAsset>(), all);
        Track(all);
        EXPECT_EQ((std::vector<std::string>{"notes text", "hero text", "villain text"}), TextsOf(all));
        std::vector<Object*> none;
        LoadAssetWithSubAssetFromAssetBundle(*bundle, "", BundleType<KE::GameObject>(), none);
        EXPECT_TRUE(none.empty());
        EXPECT_EQ(files[1].contents, ReadBundleTestFile("archive:/CAB-texts/CAB-texts.resS"));

        // A second bundle of the same files is refused while this one is open.
        {
            BundleStreamHolder again(bytes, bytes.size());
            LogCapture log;
            EXPECT_EQ(nullptr, OpenAssetBundleFromWebStream(*again.stream));
            EXPECT_TRUE(log.HasError("The asset bundle can't be opened: an asset bundle with the same files is "
                                     "already loaded."));
        }
        // Refusing the second bundle and dropping its stream must not take away the files that the
        // first one still uses.
        EXPECT_EQ(files[1].contents, ReadBundleTestFile("archive:/CAB-texts/CAB-texts.resS"));

        // The bundle holds the stream: its memory files stay until the bundle goes.
        DestroyLoaded();
        const KorvaStr output = "mem:/CAB-texts/CAB-texts";
        // Gives back the test's own reference before the bundle is destroyed. The file check that
        // follows therefore proves that the bundle keeps the stream alive by itself.
        holder.Release();
        EXPECT_TRUE(IsFileCreated(output));
        // With the bundle goes the last reference to the stream, so its registration, memory
        // files, directory and loaded serialized file must all be gone.
        DestroySingleObject(bundle);
        EXPECT_EQ(nullptr, GetAssetBundleManager().FindAssetBundle("texts"));
        EXPECT_FALSE(IsFileCreated(output));
        EXPECT_FALSE(IsDirectoryCreated("mem:/CAB-texts"));
        EXPECT_FALSE(GetPersistentManager().IsStreamLoaded("archive:/CAB-texts/CAB-texts"));
    }
}

TEST_F(AssetBundleTest, StreamsThatCannotGiveABundleAreRefused)
{
    // A stream whose header is broken, and one whose serialized file holds no bundle.
    webstreamfixture::Bytes broken = webstreamfixture::WriteRawStream({{"CAB-x", "x"}}, {});
    // Spoils the first byte, so the header can't be parsed and the stream carries an error of its
    // own, which appears inside the bundle's message.
    broken[0] = 'X';
    // A valid serialized file whose single object is a text asset. It gets past the search for a
    // serialized file and fails when the bundle is looked for.
    const std::string textsOnly =
        WriteBundleFile("archive:/CAB-plain/CAB-plain", {{1, MakeBundleText("plain", "plain text")}});
    struct Case
    {
        webstreamfixture::Bytes bytes;
        const char* error;
    };
    const Case cases[] = {
        {broken, "The asset bundle can't be opened: Invalid Korva Web File (Can't parse header)."},
        {webstreamfixture::WriteRawStream({{"CAB-plain", textsOnly}}, {}),
         "The asset bundle can't be opened: its first serialized file holds no asset bundle."},
        {webstreamfixture::WriteRawStream({{"readme.txt", "no serialized file"}}, {}),
         "The asset bundle can't be opened: it holds no serialized file."},
    };
    for (const Case& c : cases)
    {
        // The capture starts before the stream is decoded, so errors logged while feeding are
        // caught as well.
        LogCapture log;
        BundleStreamHolder holder(c.bytes, c.bytes.size());
        EXPECT_EQ(nullptr, OpenAssetBundleFromWebStream(*holder.stream)) << c.error;
        EXPECT_TRUE(log.HasError(c.error)) << c.error;
    }
    // The file was found and examined before the refusal, so this checks that it was not left
    // loaded.
    EXPECT_FALSE(GetPersistentManager().IsStreamLoaded("archive:/CAB-plain/CAB-plain"));
}

TEST_F(AssetBundleTest, PathRangesOfShortAndFullNames)
{
    AssetBundle* bundle = ProduceBundleTestObject<AssetBundle>();
    TextAsset* prefab = MakeBundleText("prefab", "p");
    TextAsset* prefabPart = MakeBundleText("part", "q");
    TextAsset* png = MakeBundleText("png", "r");
    // The image is added first although its path sorts last, so the expected orders below come
    // from sorting and not from insertion. The two prefab paths differ in case and slashes but
    // become the same key.
    bundle->AddAsset("assets/b/hero.png", png);
    bundle->AddAsset("Assets\\A\\Hero.prefab", prefab);
    bundle->AddAsset("assets/a/hero.prefab", prefabPart);

    struct Case
    {
        const char* path;
        std::vector<Object*> expected;
    };
    // A short name may come with or without its extension, in any case. For "hero" both
    // hero.prefab and hero.png would fit, yet the range covers the entries of one path, the one
    // that sorts first. A partial path such as a/hero.prefab finds nothing.
    const Case cases[] = {
        {"hero", {prefab, prefabPart}},
        {"HERO.PNG", {png}},
        {"hero.prefab", {prefab, prefabPart}},
        {"Assets\\A\\Hero.prefab", {prefab, prefabPart}},
        {"assets/b/hero.png", {png}},
        {"a/hero.prefab", {}},
        {"villain", {}},
    };
    for (const Case& c : cases)
    {
        std::vector<Object*> found;
        const AssetBundle::Range range = bundle->GetPathRange(c.path);
        // The range is half open, so equal iterators mean that nothing was found.
        for (AssetBundle::Container::const_iterator it = range.first; it != range.second; ++it)
            found.push_back(it->second.asset);
        EXPECT_EQ(c.expected, found) << c.path;
    }
    std::vector<Object*> all;
    LoadAssetWithSubAssetFromAssetBundle(*bundle, "", BundleType<KE::TextAsset>(), all);
    // Entries are ordered by path, and the two under the same path keep the order in which they
    // were added.
    EXPECT_EQ((std::vector<Object*>{prefab, prefabPart, png}), all);
    // A braced list needs one common element type, hence the casts.
    for (Object* object : {(Object*)bundle, (Object*)prefab, (Object*)prefabPart, (Object*)png})
        DestroySingleObject(object);
}

// The stored form of version 1: plain references in the container and as the main asset.
struct AssetBundleVersion1Form
{
    KorvaStr name;
    std::vector<PPtr<Object> > preloadTable;
    // A multimap, so several objects can be stored under one path.
    std::multimap<KorvaStr, PPtr<Object> > container;
    PPtr<Object> mainAsset;

    // The same function describes the layout to the type tree and writes the bytes, so the two
    // can't disagree. The order of the calls is the order of the fields in the data.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(preloadTable, "m_PreloadTable");
        transfer.Transfer(container, "m_Container");
        transfer.Transfer(mainAsset, "m_MainAsset");
    }
};

TEST_F(AssetBundleTest, AVersionOneBundleReadsWithEmptyPreloadRanges)
{
    TextAsset* hero = MakeBundleText("hero", "h");
    TextAsset* villain = MakeBundleText("villain", "v");
    AssetBundleVersion1Form form;
    form.name = "old";
    form.preloadTable = {PPtr<Object>(villain), PPtr<Object>(hero)};
    form.container = {{"assets/hero.txt", PPtr<Object>(hero)}, {"assets/villain.txt", PPtr<Object>(villain)}};
    form.mainAsset = PPtr<Object>(villain);

    // The tree describes the old layout. It is built from the form and not from AssetBundle, and
    // later tells the reader what the bytes contain.
    TypeTree tree;
    {
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, nullptr, 0);
        proxy.BeginTransfer("Base", "AssetBundle", nullptr, kNoTransferFlags);
        form.Transfer(proxy);
        proxy.EndTransfer();
    }
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    {
        MemoryCacheWriter sink(bytes);
        StreamedBinaryWrite<false> transfer;
        BuildTargetSelection target;
        target.platform = kBuildNoTargetPlatform;
        target.subTarget = 0;
        // Init provides the writer, which needs its sink before the transfer. CompleteWriting has
        // to succeed before the bytes are read back.
        CachedWriter& writer = transfer.Init(kNoTransferInstructionFlags, target);
        writer.InitWrite(sink);
        form.Transfer(transfer);
        ASSERT_TRUE(writer.CompleteWriting());
    }

    AssetBundle* bundle = ProduceBundleTestObject<AssetBundle>();
    {
        MemoryCacheReader source(bytes);
        // Reads by the stored type tree instead of assuming the bundle's present layout, which is
        // what lets the version 1 data be converted.
        SafeBinaryRead transfer;
        CachedReader& reader =
            transfer.Init(tree.Root(), 0, (int64_t)bytes.size(), kNoTransferInstructionFlags, kMemBaseObject);
        reader.InitRead(source, 0, bytes.size());
        bundle->VirtualRedirectTransfer(transfer);
    }
    EXPECT_STREQ("old", bundle->GetName());
    EXPECT_EQ((std::vector<PPtr<Object> >{PPtr<Object>(villain), PPtr<Object>(hero)}), bundle->m_PreloadTable);
    ASSERT_EQ(2u, bundle->m_Container.size());
    // Version 1 stored a bare reference per path, so there is no range to read, and the entries
    // must get 0 and 0 even though the preload table itself is filled.
    for (const AssetBundle::Container::value_type& entry : bundle->m_Container)
    {
        EXPECT_EQ(0, entry.second.preloadIndex);
        EXPECT_EQ(0, entry.second.preloadSize);
    }
    // The first entry is the hero, because assets/hero.txt sorts before assets/villain.txt.
    EXPECT_EQ(hero->GetInstanceID(), bundle->m_Container.begin()->second.asset.GetInstanceID());
    EXPECT_EQ(villain->GetInstanceID(), bundle->m_MainAsset.asset.GetInstanceID());
    EXPECT_EQ(0, bundle->m_MainAsset.preloadIndex);
    // The old form has neither this field nor the bundle name, so both must end up as 0 and empty.
    EXPECT_EQ(0u, bundle->m_RuntimeCompatibility);
    EXPECT_TRUE(bundle->m_AssetBundleName.empty());
    for (Object* object : {(Object*)bundle, (Object*)hero, (Object*)villain})
        DestroySingleObject(object);
}

TEST_F(AssetBundleTest, DependencyBundlesPreloadWhatTheirAssetsNeed)
{
    // "base" (CAB-base): a shared text and a script, the text preloading both.
    std::string baseFile;
    // Used for writing the base file, for the reference from the level file and for the later
    // lookup; these have to agree for the reference to resolve.
    int64_t sharedLocalID = 2;
    {
        AssetBundle* base = ProduceBundleTestObject<AssetBundle>();
        TextAsset* shared = MakeBundleText("shared", "shared text");
        TextAsset* sharedNote = MakeBundleText("note", "note text");
        BrannocScript* script = ProduceBundleTestObject<BrannocScript>();
        base->m_AssetBundleName = ConstantString("base", kMemString);
        // The shared text's range covers all three entries, and the table order differs on purpose
        // from the sorted order expected later.
        base->m_PreloadTable = {PPtr<Object>(sharedNote), PPtr<Object>(shared), PPtr<Object>(script)};
        base->m_Container.insert({"assets/shared.txt", BundleInfo(0, 3, shared)});
        baseFile = WriteBundleFile("archive:/CAB-base/CAB-base",
                                   {{1, base}, {sharedLocalID, shared}, {3, sharedNote}, {4, script}});
    }
    // "level" (CAB-level), depending on "base": its hero preloads itself and the base's shared text.
    std::string levelFile;
    {
        PersistentManager& manager = GetPersistentManager();
        AssetBundle* level = ProduceBundleTestObject<AssetBundle>();
        TextAsset* hero = MakeBundleText("hero", "hero text");
        // The shared text as a reference into the base's file.
        TextAsset* sharedStandIn = MakeBundleText("shared", "");
        manager.MakeObjectPersistent(sharedStandIn->GetInstanceID(), "archive:/CAB-base/CAB-base", sharedLocalID);
        level->m_AssetBundleName = ConstantString("level", kMemString);
        // No bundle called "missing" is ever registered, so collecting has to pass over it and
        // still reach "base".
        level->m_Dependencies = {ConstantString("missing", kMemString), ConstantString("base", kMemString)};
        level->m_PreloadTable = {PPtr<Object>(hero), PPtr<Object>(sharedStandIn)};
        level->m_Container.insert({"assets/hero.txt", BundleInfo(0, 2, hero)});
        levelFile = WriteBundleFile("archive:/CAB-level/CAB-level", {{1, level}, {2, hero}});
        manager.MakeObjectUnpersistent(sharedStandIn->GetInstanceID(), kDontDestroyFromFile);
        DestroySingleObject(sharedStandIn);
    }

    BundleStreamHolder baseStream(webstreamfixture::WriteRawStream({{"CAB-base", baseFile}}, {}), 1u << 30);
    BundleStreamHolder levelStream(webstreamfixture::WriteRawStream({{"CAB-level", levelFile}}, {}), 1u << 30);
    AssetBundle* base = OpenAssetBundleFromWebStream(*baseStream.stream);
    AssetBundle* level = OpenAssetBundleFromWebStream(*levelStream.stream);
    ASSERT_NE(nullptr, base);
    ASSERT_NE(nullptr, level);

    PersistentManager& manager = GetPersistentManager();
    const int heroID = manager.GetInstanceIDFromPathAndFileID("archive:/CAB-level/CAB-level", 2);
    const int sharedID = manager.GetInstanceIDFromPathAndFileID("archive:/CAB-base/CAB-base", sharedLocalID);
    const int noteID = manager.GetInstanceIDFromPathAndFileID("archive:/CAB-base/CAB-base", 3);
    const int scriptID = manager.GetInstanceIDFromPathAndFileID("archive:/CAB-base/CAB-base", 4);
    // Opening a bundle doesn't load its assets; they have identifiers but no objects yet.
    EXPECT_EQ(nullptr, Object::IDToPointer(noteID));

    // The complete list: scripts first, then by file (the base's file was named first), then local identifier.
    dynamic_array<int> ids(kMemTempAlloc);
    ids.push_back(heroID);
    ids.push_back(sharedID);
    // Starts from the hero and the shared text. The base's entry for the shared text adds the
    // note, the shared text again and the script; the repeated identifier is dropped, which leaves
    // four.
    GetAssetBundleManager().CollectPreloadData(level->m_Dependencies, ids, false);
    EXPECT_EQ((std::vector<int>{scriptID, sharedID, noteID, heroID}), std::vector<int>(ids.begin(), ids.end()));
    dynamic_array<int> scripts(kMemTempAlloc);
    scripts.push_back(heroID);
    scripts.push_back(sharedID);
    // With the last argument true the list is reduced to scripts, so even the identifiers put in
    // by the caller disappear.
    GetAssetBundleManager().CollectPreloadData(level->m_Dependencies, scripts, true);
    EXPECT_EQ((std::vector<int>{scriptID}), std::vector<int>(scripts.begin(), scripts.end()));

    // Loading the hero loads what the base bundle preloads with the shared text.
    Object* hero = LoadNamedObjectFromAssetBundle(*level, "hero", BundleType<KE::TextAsset>());
    ASSERT_NE(nullptr, hero);
    EXPECT_NE(nullptr, Object::IDToPointer(sharedID));
    EXPECT_NE(nullptr, Object::IDToPointer(noteID));
    // Identifiers are recorded directly, since the note and the script came in through preloading
    // and were not returned by the load.
    m_Loaded = {heroID, sharedID, noteID, scriptID};

    // Without the base bundle the level's list holds only its own range.
    DestroySingleObject(base);
    ids.clear();
    ids.push_back(heroID);
    ids.push_back(sharedID);
    GetAssetBundleManager().CollectPreloadData(level->m_Dependencies, ids, false);
    // The base bundle is no longer registered, so nothing is added for the shared text. The order
    // by file is still applied: the list went in as hero, shared and comes out as shared, hero.
    EXPECT_EQ((std::vector<int>{sharedID, heroID}), std::vector<int>(ids.begin(), ids.end()));
    // Destroying the base bundle leaves the objects loaded from it alive; the fixture destroys
    // them afterwards.
    EXPECT_NE(nullptr, Object::IDToPointer(scriptID)) << "the script was loaded with the hero";
    DestroySingleObject(level);
}

}
