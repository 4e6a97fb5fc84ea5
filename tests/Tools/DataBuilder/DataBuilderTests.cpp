/*
 * Builds game data with the data builder, writes it to a temporary folder and reads it back
 * through SerializedFile, checking the result against the objects still held in memory. The
 * fixture writes a fresh set of files for each test; Open and ReadBack turn a stored object into a
 * copy, and Serialized turns a copy or an original into bytes that can be compared. References in
 * a copy resolve to the builder's originals, so these must stay alive until TearDown, and a
 * BuiltFileReferenceScope for the file has to be open while objects are read. One test runs the
 * builder's program instead and compares whole files byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Tools/DataBuilder/BuiltFileReferences.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LoaderFixture.h"

#include "BuiltDataTestSupport.h"

namespace
{
// In the order in which the fixture data adds its files: the first test compares this list with
// the builder's file by file, so a new file must go in at its own position.
const char* const kDataFiles[] = {"mainData", "level0", "sharedassets0.assets", "sharedassets1.assets",
                                  "korva default resources"};

// mkdtemp overwrites the X's in place, so the name has to be a writable array. An empty string
// reports failure, which SetUp checks.
std::string MakeTemporaryFolder()
{
    char name[] = "/tmp/korva_data_XXXXXX";
    const char* made = mkdtemp(name);
    return made != nullptr ? made : "";
}

// A file that cannot be opened gives an empty vector, just like an empty file, so callers that
// compare two files must also check that the bytes are not empty.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb"))
    {
        uint8_t buffer[4096];
        size_t read;
        // fread may return fewer bytes than asked for; only a count of zero, at the end or on an
        // error, stops the loop.
        while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + read);
        std::fclose(file);
    }
    return bytes;
}

// Writes the object with the serialized-file flag, so the bytes can be compared with those stored
// in a built file. How a reference is stored depends on the file that holds it, so the caller
// keeps that file's BuiltFileReferenceScope open.
std::vector<uint8_t> Serialized(Object& object)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(object, &bytes, kReadWriteFromSerializedFile);
    // The temporary buffer ends with this function, so its bytes are copied out.
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The classes of the manager context's global slots that can be made here.
std::vector<int> ProducibleGlobalManagerClasses()
{
    std::vector<int> classes;
    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; ++slot)
    {
        const int classID = Object::StringToClassID(ManagerContext::GetSlotClassName(slot));
        // A slot whose name is no known class gives a negative ID, which must not reach the type
        // lookup. Abstract classes and those without a factory are left out as well, since no
        // object of them can be produced.
        const Object::RTTI* rtti = classID >= 0 ? Object::ClassIDToRTTI(classID) : nullptr;
        if (rtti != nullptr && rtti->factory != nullptr && !rtti->isAbstract)
            classes.push_back(classID);
    }
    return classes;
}

// m_Builder keeps the original objects that the files were written from, and the tests compare
// what they read against them.
class DataBuilderTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
    }

    void SetUp() override
    {
        // A folder for each test lets a test write further files into it without disturbing the
        // others. If a step here fails, the test body is skipped but TearDown still runs;
        // RemoveFolder accepts the empty name.
        m_Folder = MakeTemporaryFolder();
        ASSERT_FALSE(m_Folder.empty());
        ASSERT_TRUE(BuildLoaderFixtureData(m_Builder));
        ASSERT_TRUE(m_Builder.WriteFiles(m_Folder));
    }

    void TearDown() override
    {
        m_Builder.DestroyObjects();
        builttest::RemoveFolder(m_Folder);
    }

    // Opens a file of the test's folder for reading, or returns null when that fails. The caller
    // gives the file back with Release, as the failure path here does.
    SerializedFile* Open(const std::string& name)
    {
        SerializedFile* file = new SerializedFile();
        if (!file->InitializeRead((m_Folder + "/" + name).c_str(), ResourceImageGroup(), 7168, 2,
                                  kNoTransferInstructionFlags))
        {
            file->Release();
            return nullptr;
        }
        return file;
    }

    // A new object of the stored class filled from the file; the caller destroys it.
    static Object* ReadBack(SerializedFile& file, int64_t localID, bool* didSafeRead = nullptr)
    {
        // The class comes from the file's own record, so the caller need not know it. Null means
        // that no object of that class could be produced.
        Object* object = Object::Produce(file.GetClassID(localID), 0, kMemBaseObject, kCreateObjectDefault);
        if (object != nullptr)
            file.ReadObject(localID, kCreateObjectDefault, true, nullptr, didSafeRead, *object);
        return object;
    }

    std::string m_Folder;
    DataBuilder m_Builder;
};
}

TEST_F(DataBuilderTest, EveryFileOpensAndEveryObjectReadsBackEqual)
{
    // This must stop the test on a mismatch, because the loop indexes kDataFiles by the builder's
    // file number.
    ASSERT_EQ(m_Builder.GetFiles().size(), sizeof(kDataFiles) / sizeof(kDataFiles[0]));
    for (size_t f = 0; f < m_Builder.GetFiles().size(); ++f)
    {
        const BuiltFile& built = *m_Builder.GetFiles()[f];
        SCOPED_TRACE(built.GetName());
        EXPECT_EQ(built.GetName(), kDataFiles[f]);
        const std::vector<uint8_t> bytes = ReadAll(m_Folder + "/" + built.GetName());
        SerializedFile* file = Open(built.GetName());
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->GetVersion(), 15);
        EXPECT_FALSE(file->ShouldSwapEndian());
        EXPECT_FALSE(file->HasTypeTrees());
        EXPECT_EQ(file->GetTargetPlatform(), 9);
        // The fixture's files refer to nothing outside themselves.
        // ReferencesIntoAnotherFileGoThroughItsExternals covers files that do.
        EXPECT_TRUE(file->GetExternalRefs().empty());

        // Local identifiers are dense from 1 (the built-in resources keep their table's); in a shared-assets
        // file 1 is its preload data.
        const bool builtin = built.GetName() == "korva default resources";
        const int64_t firstID = 1;
        // Searching backwards from position 0 can match only at the start of the name, so this is
        // a prefix test.
        if (built.GetName().rfind("sharedassets", 0) == 0)
        {
            ASSERT_TRUE(file->IsAvailable(kPreloadDataLocalID));
            EXPECT_EQ(ClassID(PreloadData), built.GetObjects()[0].object->GetClassID());
        }
        const std::vector<std::pair<int64_t, SerializedFile::ObjectInfo> >& stored = file->GetObjects();
        ASSERT_EQ(stored.size(), built.GetObjects().size());
        if (!builtin)
        {
            // With IDs dense from 1, the highest equals the number of objects: five objects give 1
            // + 5 - 1 = 5, and an empty file gives 0. The built-in resources are left out, as
            // their table's IDs need not be dense.
            EXPECT_EQ(file->GetHighestID(), stored.empty() ? 0 : firstID + (int64_t)stored.size() - 1);
        }

        // Has to be open before the first object is serialized or read, so that references are
        // translated as they were when this file was written.
        BuiltFileReferenceScope references(m_Builder, built);
        // Records what is logged while this file's objects are read and written; a single message
        // fails the check after the loop.
        LogRecorder log;
        for (size_t i = 0; i < stored.size(); ++i)
        {
            Object& original = *built.GetObjects()[i].object;
            const SerializedFile::ObjectInfo& info = stored[i].second;
            SCOPED_TRACE(testing::Message() << "local ID " << stored[i].first << " " << original.GetClassName());
            // The file keeps the builder's order, so entry i of the stored table belongs to object
            // i of the built file.
            EXPECT_EQ(stored[i].first, builtin ? built.GetObjects()[i].localID : firstID + (int64_t)i);
            EXPECT_EQ(info.classID, original.GetClassID());
            EXPECT_EQ(info.byteStart % 4, 0u);

            const std::vector<uint8_t> written = Serialized(original);
            // Checked first and fatally, since the slice below would run past the end of the
            // buffer if the entry did not fit. byteStart counts from the start of the file.
            ASSERT_LE((size_t)info.byteStart + info.byteSize, bytes.size());
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + info.byteStart,
                                           bytes.begin() + info.byteStart + info.byteSize),
                      written);

            // Starts as true, so the check below passes only when ReadObject has set it to false.
            bool safe = true;
            Object* copy = ReadBack(*file, stored[i].first, &safe);
            ASSERT_NE(copy, nullptr);
            EXPECT_FALSE(safe);
            // Equal bytes after a full round trip show that reading lost no serialized field,
            // without comparing fields class by class.
            EXPECT_EQ(Serialized(*copy), written);
            DestroySingleObject(copy);
        }
        EXPECT_TRUE(log.Messages().empty()) << (log.Messages().empty() ? "" : log.Messages()[0]);
        file->Release();
    }
}

TEST_F(DataBuilderTest, MainDataHoldsTheGlobalManagersAndAHierarchyOfGameObjects)
{
    SerializedFile* file = Open("mainData");
    ASSERT_NE(file, nullptr);
    std::map<int, int> classCounts;
    for (const std::pair<int64_t, SerializedFile::ObjectInfo>& object : file->GetObjects())
        ++classCounts[object.second.classID];
    const std::vector<int> managers = ProducibleGlobalManagerClasses();
    // Checks the list itself before it is used: were it empty or missing these classes, the loop
    // below would pass without testing them.
    for (int classID : {ClassID(PlayerSettings), ClassID(TagManager), ClassID(BuildSettings),
                        ClassID(RuntimeInitializeOnLoadManager)})
        EXPECT_NE(std::find(managers.begin(), managers.end(), classID), managers.end()) << classID;
    // Indexing the map adds a zero for a class the file lacks, so a missing manager fails here
    // just as a duplicate does.
    for (int classID : managers)
        EXPECT_EQ(classCounts[classID], 1) << Object::ClassIDToString(classID);

    const BuiltFile& built = *m_Builder.FindFile("mainData");
    BuiltFileReferenceScope references(m_Builder, built);
    // names counts the game objects by name, and parents maps a child's name to its parent's. Both
    // are filled in the loop and compared whole after it, so an unexpected object fails as well as
    // a missing one.
    std::map<std::string, int> names;
    std::map<std::string, std::string> parents;
    int cameras = 0;
    for (const std::pair<int64_t, SerializedFile::ObjectInfo>& object : file->GetObjects())
    {
        Object* copy = ReadBack(*file, object.first);
        ASSERT_NE(copy, nullptr);
        if (BuildSettings* settings = dynamic_cast<BuildSettings*>(copy))
        {
            // ReadBack fills the copy without waking it, so the wake-up is run by hand before the
            // settings are queried.
            settings->AwakeFromLoad(kDidLoadFromDisk);
            EXPECT_EQ(settings->GetLevelCount(), 2);
            EXPECT_EQ(settings->GetLevelPathName(0), "mainData");
            EXPECT_EQ(settings->GetLevelPathName(1), "level0");
            EXPECT_EQ(settings->GetLevelName(1), "Second");
            EXPECT_EQ(settings->m_Version, kSerializedFileEngineVersion);
        }
        else if (BrannocManager* scripts = dynamic_cast<BrannocManager*>(copy))
        {
            // The engine's script assembly, then the game's.
            ASSERT_EQ(scripts->GetAssemblyNames().size(), 3u);
            EXPECT_STREQ(scripts->GetAssemblyNames()[0].c_str(), "KorvaEngine.dll");
            EXPECT_STREQ(scripts->GetAssemblyNames()[1].c_str(), "KorvaEngine.UI.dll");
            EXPECT_STREQ(scripts->GetAssemblyNames()[2].c_str(), "KorvaGame.dll");
        }
        else if (Korva::GameObject* gameObject = dynamic_cast<Korva::GameObject*>(copy))
        {
            ++names[gameObject->GetName()];
            EXPECT_TRUE(gameObject->IsSelfActive());
            // The camera's game object also holds its camera.
            const bool isCamera = std::string(gameObject->GetName()) == "Main Camera";
            ASSERT_EQ(gameObject->GetComponentCount(), isCamera ? 2 : 1);
            EXPECT_EQ(gameObject->GetComponentClassIDAtIndex(0), ClassID(Transform));
            if (isCamera)
                EXPECT_EQ(gameObject->GetComponentClassIDAtIndex(1), ClassID(Camera));
            // The stored component reference names the original transform, whose owner has the same ID.
            EXPECT_EQ(gameObject->GetComponentPtrAtIndex(0)->GetGameObjectPtr()->GetInstanceID(),
                      GetBuiltObjectInstanceID("mainData", object.first));
        }
        else if (Camera* camera = dynamic_cast<Camera*>(copy))
        {
            ++cameras;
            EXPECT_EQ(camera->GetClearFlags(), Camera::kSolidColor);
            EXPECT_EQ(camera->GetBackgroundColor(), ColorRGBAf(0.19f, 0.55f, 0.71f, 1.0f));
        }
        else if (Transform* transform = dynamic_cast<Transform*>(copy))
        {
            // Root transforms are skipped, so parents holds only objects that have a parent.
            if (transform->GetParent() != nullptr)
            {
                const std::string child = transform->GetGameObject().GetName();
                // The four tiles share one name and so one key, which leaves a single Tile entry
                // in the map.
                parents[child] = transform->GetParent()->GetGameObject().GetName();
                // The parent lists the original of this transform among its children.
                const Transform* parent = transform->GetParent();
                const Object* original = Object::IDToPointer(GetBuiltObjectInstanceID("mainData", object.first));
                bool listed = false;
                for (size_t i = 0; i < parent->GetChildrenCount(); ++i)
                    listed = listed || parent->GetChildPtr(i) == original;
                EXPECT_TRUE(listed) << child;
            }
        }
        // The builder owns only the originals, so each copy is destroyed here.
        DestroySingleObject(copy);
    }
    // Counted from the file's object table, one of each for the scene; their contents are checked
    // in the next test.
    EXPECT_EQ(1, classCounts[ClassID(LightmapSettings)]);
    EXPECT_EQ(1, classCounts[ClassID(RenderSettings)]);
    EXPECT_EQ(1, classCounts[ClassID(HaloManager)]);
    EXPECT_EQ(cameras, 1);
    EXPECT_EQ(names, (std::map<std::string, int>{{"Main Camera", 1}, {"Directional Light", 1},
                                                 {"GameController", 1}, {"Floor", 1}, {"Tile", 4},
                                                 {"Ball", 1}, {"Trail", 1}}));
    EXPECT_EQ(parents, (std::map<std::string, std::string>{{"Tile", "Floor"}, {"Trail", "Ball"}}));
    file->Release();

    // The second level's file holds its own scene.
    SerializedFile* level = Open("level0");
    ASSERT_NE(level, nullptr);
    // Keeps the loop below from passing on an empty file.
    EXPECT_GT(level->GetObjects().size(), 0u);
    for (const std::pair<int64_t, SerializedFile::ObjectInfo>& object : level->GetObjects())
        EXPECT_TRUE(object.second.classID == ClassID(GameObject) || object.second.classID == ClassID(Transform) ||
                    object.second.classID == ClassID(LightmapSettings) ||
                    object.second.classID == ClassID(RenderSettings) ||
                    object.second.classID == ClassID(HaloManager) ||
                    object.second.classID == ClassID(MeshRenderer));
    level->Release();
}

// Each scene carries render settings at their defaults, with no cookie of its own, and lightmap settings with one
// lightmap; level 1's marker is drawn with baked lightmap 0.
TEST_F(DataBuilderTest, EachSceneHasLevelManagersAndLevelOneABakedRenderer)
{
    // mainData is level 0 and the file named level0 is level 1, as the build settings list them.
    for (const char* name : {"mainData", "level0"})
    {
        SCOPED_TRACE(name);
        SerializedFile* file = Open(name);
        ASSERT_NE(file, nullptr);
        BuiltFileReferenceScope references(m_Builder, *m_Builder.FindFile(name));
        int settingsCount = 0, renderSettingsCount = 0, rendererCount = 0;
        for (const std::pair<int64_t, SerializedFile::ObjectInfo>& object : file->GetObjects())
        {
            // Other classes are passed over before a copy is made, so only the three that are
            // checked get read.
            if (object.second.classID != ClassID(LightmapSettings) && object.second.classID != ClassID(MeshRenderer) &&
                object.second.classID != ClassID(RenderSettings))
                continue;
            Object* copy = ReadBack(*file, object.first);
            ASSERT_NE(copy, nullptr);
            if (LightmapSettings* settings = dynamic_cast<LightmapSettings*>(copy))
            {
                ++settingsCount;
                EXPECT_EQ(1, settings->GetLightmapCount());
            }
            else if (RenderSettings* render = dynamic_cast<RenderSettings*>(copy))
            {
                ++renderSettingsCount;
                // Instance ID 0 means that no object is referenced.
                EXPECT_EQ(0, render->GetSpotCookie().GetInstanceID());
                EXPECT_FALSE(render->GetUseFog());
                EXPECT_EQ(RenderSettings::kAmbientSkybox, render->GetAmbientMode());
                EXPECT_FLOAT_EQ(0.01f, render->GetFogDensity());
            }
            else if (MeshRenderer* renderer = dynamic_cast<MeshRenderer*>(copy))
            {
                ++rendererCount;
                // Index 0 is the scene's only lightmap; -1 means that the renderer has no realtime
                // one.
                EXPECT_EQ(0, renderer->GetLightmapIndexInt(kLightmapBaked));
                EXPECT_EQ(-1, renderer->GetLightmapIndexInt(kLightmapRealtime));
                EXPECT_STREQ("Marker", renderer->GetGameObject().GetName());
            }
            DestroySingleObject(copy);
        }
        EXPECT_EQ(1, settingsCount);
        EXPECT_EQ(1, renderSettingsCount);
        // Only level 1 has the marker, so mainData must hold no mesh renderer at all.
        EXPECT_EQ(std::string(name) == "level0" ? 1 : 0, rendererCount);
        file->Release();
    }
}

// Each level's shared-assets file: its preload data first, listing every text asset of the file in file order.
TEST_F(DataBuilderTest, EachSharedAssetsFileListsItsTextAssetsInItsPreloadData)
{
    // The names are in file order, without the preload data that comes before them.
    const std::map<std::string, std::vector<std::string> > expected = {
        {"sharedassets0.assets", {"Tile Colours", "Ball Skins", "Strings"}},
        {"sharedassets1.assets", {"Second Layout", "Second Strings"}},
    };
    for (const auto& entry : expected)
    {
        SCOPED_TRACE(entry.first);
        const BuiltFile& built = *m_Builder.FindFile(entry.first);
        SerializedFile* file = Open(entry.first);
        ASSERT_NE(file, nullptr);
        BuiltFileReferenceScope references(m_Builder, built);
        // One more than the text assets, for the preload data.
        ASSERT_EQ(file->GetObjects().size(), entry.second.size() + 1);
        ASSERT_EQ(file->GetClassID(kPreloadDataLocalID), ClassID(PreloadData));

        Object* preload = ReadBack(*file, kPreloadDataLocalID);
        ASSERT_NE(preload, nullptr);
        // Refers into the preload object, which is therefore destroyed only after the loop.
        const std::vector<PPtr<Object> >& assets = static_cast<PreloadData*>(preload)->m_Assets;
        EXPECT_TRUE(static_cast<PreloadData*>(preload)->m_Dependencies.empty());
        ASSERT_EQ(assets.size(), entry.second.size());
        for (size_t i = 0; i < assets.size(); ++i)
        {
            // The preload data has local ID 1, so asset i has ID i + 2: Tile Colours is 2, Ball
            // Skins 3 and Strings 4.
            const int64_t localID = kPreloadDataLocalID + 1 + (int64_t)i;
            // The reference read from the file must lead to the builder's original at that place,
            // which checks both the target and the order.
            EXPECT_EQ(assets[i].GetInstanceID(), GetBuiltObjectInstanceID(entry.first, localID)) << i;
            ASSERT_EQ(file->GetClassID(localID), ClassID(TextAsset));
            Object* asset = ReadBack(*file, localID);
            ASSERT_NE(asset, nullptr);
            EXPECT_EQ(std::string(asset->GetName()), entry.second[i]);
            EXPECT_FALSE(static_cast<TextAsset*>(asset)->GetScript().empty());
            DestroySingleObject(asset);
        }
        DestroySingleObject(preload);
        file->Release();
    }
}

// Runs the program twice into different folders, so output that depended on the path or on one
// process's state would differ between the runs.
TEST_F(DataBuilderTest, TheProgramWritesTheSameBytesOnEveryRun)
{
    const std::string program = KORVA_DATABUILDER_PROGRAM;
    // The fixture as the library writes it here, and the game's data (with its script assets) alike on each run.
    const struct
    {
        const char* options;
        bool sameAsLibrary;
    } runs[] = {{" --loader-fixture", true}, {"", false}};
    for (const auto& run : runs)
    {
        SCOPED_TRACE(run.options);
        const std::string first = MakeTemporaryFolder();
        const std::string second = MakeTemporaryFolder();
        // The Data folder does not exist yet, so the program has to create it. The second run ends
        // the path with a slash, and both spellings must give the same files.
        EXPECT_EQ(std::system((program + run.options + " --out " + first + "/Data").c_str()), 0);
        EXPECT_EQ(std::system((program + run.options + " --out " + second + "/Data/").c_str()), 0);
        for (const char* name : kDataFiles)
        {
            SCOPED_TRACE(name);
            const std::vector<uint8_t> bytes = ReadAll(first + "/Data/" + name);
            // Two missing files would both read as empty and compare equal, so this check is
            // needed beside the comparison.
            EXPECT_FALSE(bytes.empty());
            EXPECT_EQ(bytes, ReadAll(second + "/Data/" + name));
            // SetUp wrote the same fixture through the library in this process, so the program
            // must add nothing of its own to it.
            if (run.sameAsLibrary)
                EXPECT_EQ(bytes, ReadAll(m_Folder + "/" + name));
        }
        // No temporary file stays behind.
        builttest::RemoveFolder(first + "/Data");
        // rmdir succeeds only on an empty folder, so this fails if the program left something
        // beside Data.
        EXPECT_EQ(rmdir(first.c_str()), 0);
        builttest::RemoveFolder(second + "/Data");
        builttest::RemoveFolder(second);
    }

    // Leaving out the output folder and passing an unknown option must each end with a failure
    // status. The error text is discarded to keep it out of the test's output.
    EXPECT_NE(std::system((program + " 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((program + " --bogus 2>/dev/null").c_str()), 0);
}

TEST_F(DataBuilderTest, ReferencesIntoAnotherFileGoThroughItsExternals)
{
    // A builder apart from the fixture's, writing into the same folder under names the fixture
    // does not use.
    DataBuilder builder;
    BuiltFile& scene = builder.AddFile("level7");
    // The second argument is the first local ID the file hands out. Starting at 2 keeps 1 for
    // preload data even though this file has none, as the check on its first object shows.
    BuiltFile& assets = builder.AddFile("sharedassets7.assets", kPreloadDataLocalID + 1);
    Korva::GameObject& gameObject = *scene.Produce<Korva::GameObject>();
    Transform& transform = *assets.Produce<Transform>();
    // The link goes both ways: the game object lists its component and the component names its
    // game object. Each file therefore refers to the other, and each must list one external.
    Korva::GameObject::AddComponentInternal(gameObject, transform);
    ASSERT_TRUE(builder.WriteFiles(m_Folder));

    SerializedFile* file = Open("level7");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->GetExternalRefs().size(), 1u);
    EXPECT_EQ(file->GetExternalRefs()[0].pathName, "sharedassets7.assets");
    {
        BuiltFileReferenceScope references(builder, scene);
        // Local ID 1 is the scene's first object, the game object produced above.
        Object* copy = ReadBack(*file, 1);
        ASSERT_NE(copy, nullptr);
        // The reference through the external resolves to the very transform in memory, so the
        // pointers can be compared.
        EXPECT_EQ(static_cast<Korva::GameObject*>(copy)->GetComponentPtrAtIndex(0), &transform);
        DestroySingleObject(copy);
    }
    file->Release();
    SerializedFile* other = Open("sharedassets7.assets");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->GetExternalRefs().size(), 1u);
    EXPECT_EQ(other->GetExternalRefs()[0].pathName, "level7");
    EXPECT_EQ(other->GetObjects()[0].first, 2);
    other->Release();

    // A reference to an object that no built file holds fails the write.
    Transform* outside = static_cast<Transform*>(
        Object::Produce(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
    // A second game object in the scene takes the transform that was produced outside the builder,
    // which leaves WriteFiles with a reference it cannot express.
    Korva::GameObject::AddComponentInternal(*scene.Produce<Korva::GameObject>(), *outside);
    // Starts only now, so the count covers the failing write alone.
    LogRecorder log;
    EXPECT_FALSE(builder.WriteFiles(m_Folder));
    EXPECT_EQ(log.Count("An object of level7 refers to an object outside the built files."), 1u);
    // No built file holds this transform, so it is destroyed by hand.
    DestroySingleObject(outside);
}
