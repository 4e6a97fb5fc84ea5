// Resources and TextAsset members as scripts call them, over resources stored in the resource manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KorvaEngine/Resources.h"
#include "KorvaEngine/Transform.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/AssetBundle.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/TextAsset.h"

namespace KE = KorvaEngine;
using KorvaEngine::GameObject;
using KorvaEngine::Ref;
using KorvaEngine::TypeOf;

namespace
{
// Stored entries live in the resource manager taken from the shared manager context, not in the
// fixture, so each test has to leave that container empty for the next one.
class ResourcesApiTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        InitializeObjectModelTests();
        // Created only when the context holds none, so a manager that is already registered stays
        // in place.
        if (GetResourceManagerPtr() == nullptr)
            SetManagerPtrInContext(ManagerContext::kResourceManager,
                                   Object::Produce(ClassID(ResourceManager), 0, kMemBaseObject, kCreateObjectDefault));
    }
    void TearDown() override
    {
        // The container is emptied before the assets are destroyed, so no entry refers to a
        // destroyed object.
        GetResourceManager().GetContainer().clear();
        for (::TextAsset* asset : m_Assets)
            DestroySingleObject(asset);
        m_Assets.clear();
        ObjectScriptTest::TearDown();
    }

    ::TextAsset* StoreText(const char* path, const std::string& content)
    {
        ::TextAsset* asset = static_cast<::TextAsset*>(
            Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
        // The length is passed explicitly so that content with a zero byte inside is stored whole,
        // which the "ab\0cd" test depends on.
        asset->SetScriptDontDirty(KorvaStr(content.data(), content.size()));
        m_Assets.push_back(asset);
        Store(path, asset);
        return asset;
    }
    // Adds the entry under the path exactly as given and does not put the object in m_Assets, so
    // TearDown will not destroy an object stored only through here.
    static void Store(const char* path, Object* object)
    {
        GetResourceManager().GetContainer().insert({KorvaStr(path), PPtr<Object>(object)});
    }

    // Native assets that TearDown destroys. A test that destroys one itself must take it out
    // first, or it would be destroyed twice.
    std::vector<::TextAsset*> m_Assets;
};

TEST_F(ResourcesApiTest, LoadFindsByPathIgnoringAsciiCaseAndType)
{
    ::TextAsset* english = StoreText("languages/en_texts", "hello");
    Ref<GameObject> holder = GameObject::New("Holder");
    // The container refers to native objects, so what goes in is the native pointer cached in the
    // script object, not the script object itself.
    Store("prefabs/holder", reinterpret_cast<Object*>(holder->GetCachedPtr()));

    struct Case
    {
        const char* path;
        BrannocObject* type;
        // 0 stands for a load that returns null.
        int expectedInstanceID;
    };
    const int holderID = holder->GetInstanceID();
    const int transformID = holder->transform()->GetInstanceID();
    // The stored type decides as much as the path. The text asset is found as TextAsset or as its
    // base Object, but gives null as GameObject. The game object stored under "prefabs/holder"
    // also answers a request for Transform, and then the result is its component, with transformID
    // instead of holderID.
    const Case cases[] = {
        {"Languages/EN_Texts", TypeOf<KE::TextAsset>(), english->GetInstanceID()},
        {"languages/en_texts", TypeOf<KE::Object>(), english->GetInstanceID()},
        {"Languages/EN_Texts", TypeOf<GameObject>(), 0},
        {"languages/de_texts", TypeOf<KE::TextAsset>(), 0},
        {"Prefabs/Holder", TypeOf<GameObject>(), holderID},
        {"Prefabs/Holder", TypeOf<KE::Transform>(), transformID},
        {"Prefabs/Holder", TypeOf<KE::TextAsset>(), 0},
    };
    for (const Case& c : cases)
    {
        Ref<KE::Object> found = KE::Resources::Load(c.path, c.type);
        EXPECT_EQ(c.expectedInstanceID, found ? found->GetInstanceID() : 0) << c.path;
    }
    // The overload without a type has to find the same asset, here from an all-capitals path.
    Ref<KE::Object> any = KE::Resources::Load(brannoc::NewString("LANGUAGES/EN_TEXTS"));
    ASSERT_TRUE(any);
    EXPECT_EQ(english->GetInstanceID(), any->GetInstanceID());
}

TEST_F(ResourcesApiTest, LoadWithNullTypeRaisesAndUnloadOfNullDoesNothing)
{
    StoreText("languages/en_texts", "hello");
    // The path names a stored asset, so the exception can only come from the null type and not
    // from a failed lookup.
    ExpectRaises([] { KE::Resources::Load("Languages/EN_Texts", nullptr); }, "System.NullReferenceException", "(null)");
    KE::Resources::UnloadAsset(nullptr);
    EXPECT_NE(nullptr, KE::Resources::UnloadUnusedAssets());
}

TEST_F(ResourcesApiTest, TextStopsAtZeroByteWhileBytesHoldEverything)
{
    // The explicit 5 keeps all the bytes; built from the literal alone, the string would end at
    // the zero byte and hold just "ab".
    StoreText("data/blob", std::string("ab\0cd", 5));
    Ref<KE::TextAsset> asset = KE::Resources::Load<KE::TextAsset>("Data/Blob");
    ASSERT_TRUE(asset);
    EXPECT_EQ("ab", Utf8(asset->text()));
    EXPECT_EQ("ab", Utf8(asset->ToString()));
    BrannocArray* bytes = asset->bytes();
    ASSERT_NE(nullptr, bytes);
    ASSERT_EQ(5u, (size_t)bytes->length);
    // memcmp goes on past the zero byte, so "cd" is compared too, where a string comparison would
    // stop after "ab".
    EXPECT_EQ(0, std::memcmp("ab\0cd", ScriptArrayElementAddress(bytes, 1, 0), 5));
}

TEST_F(ResourcesApiTest, TextOfDestroyedAssetRaisesEmptyNullReference)
{
    ::TextAsset* native = StoreText("data/gone", "x");
    Ref<KE::TextAsset> asset = KE::Resources::Load<KE::TextAsset>("data/gone");
    ASSERT_TRUE(asset);
    // This test destroys the asset itself, so both the container entry and the m_Assets entry go
    // first; TearDown then finds nothing left to destroy.
    GetResourceManager().GetContainer().clear();
    m_Assets.clear();
    DestroySingleObject(native);
    // The script object outlives its native asset. Reading its text raises with an empty message,
    // unlike the "(null)" that a null type gives.
    ExpectRaises([&] { asset->text(); }, "System.NullReferenceException", "");
}
}

namespace
{
// A bundle filled in code: bundles are not read from archives yet.
class AssetBundleApiTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        m_Bundle = static_cast<::AssetBundle*>(
            Object::Produce(ClassID(AssetBundle), 0, kMemBaseObject, kCreateObjectDefault));
    }
    void TearDown() override
    {
        // The bundle goes before the assets it lists, so it does not outlast them.
        DestroySingleObject(m_Bundle);
        for (Object* asset : m_Assets)
            DestroySingleObject(asset);
        m_Assets.clear();
        ObjectScriptTest::TearDown();
    }

    ::TextAsset* AddText(const char* path)
    {
        ::TextAsset* asset =
            static_cast<::TextAsset*>(Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
        m_Assets.push_back(asset);
        // The same path may be added more than once; the sub-asset test relies on both entries
        // being kept.
        m_Bundle->AddAsset(KorvaStr(path), asset);
        return asset;
    }
    KE::AssetBundle* Wrapper()
    {
        return static_cast<KE::AssetBundle*>(static_cast<BrannocObject*>(Scripting::ScriptingWrapperFor(m_Bundle)));
    }

    ::AssetBundle* m_Bundle = nullptr;
    std::vector<Object*> m_Assets;
};

// Instance IDs of the array's objects, in order.
std::vector<int> InstanceIDs(BrannocArray* array)
{
    // A null array gives an empty list just as a zero-length one does, so a caller that checks
    // only for empty accepts either.
    std::vector<int> ids;
    for (size_t i = 0; array != nullptr && i < brannoc_array_length(array); ++i)
    {
        // The elements are references, so the address is that of a pointer-sized slot and has to
        // be read once more to reach the object.
        KE::Object* element = *reinterpret_cast<KE::Object**>(ScriptArrayElementAddress(array, sizeof(void*), i));
        // A null element becomes 0 instead of being skipped, which keeps the positions comparable.
        ids.push_back(element != nullptr ? element->GetInstanceID() : 0);
    }
    return ids;
}

TEST_F(AssetBundleApiTest, LoadAssetChecksNameThenType)
{
    // No native bundle is attached here, so the argument checks have to raise before one is
    // needed.
    KE::AssetBundle* bundle = brannoc::New<KE::AssetBundle>(KE::AssetBundle::s_Class);
    struct Case
    {
        BrannocString* name;
        BrannocObject* type;
        const char* className;
        const char* message;
    };
    // The first two rows pass a null type as well, yet expect the complaint about the name. That
    // fixes the order: null name, empty name, then type.
    const Case cases[] = {
        {nullptr, nullptr, "System.NullReferenceException", "The input asset name cannot be null."},
        {brannoc::NewString(""), nullptr, "System.ArgumentException", "The input asset name cannot be empty."},
        {brannoc::NewString("Gem"), nullptr, "System.NullReferenceException", "The input type cannot be null."},
    };
    for (const Case& c : cases)
        ExpectRaises([&] { bundle->LoadAsset(c.name, c.type); }, c.className, c.message);
}

TEST_F(AssetBundleApiTest, LoadAssetFindsFullAndShortNamesOfTheType)
{
    const int hero = AddText("Assets/Characters/Hero.prefab")->GetInstanceID();
    const int intro = AddText("assets/texts/intro.txt")->GetInstanceID();
    struct Case
    {
        const char* name;
        BrannocObject* type;
        int expected;
    };
    // An asset answers to its full path, its file name, or its file name without extension, with
    // case ignored and backslashes taken as slashes. A partial path such as
    // "characters/hero.prefab" finds nothing, and neither does a wrong extension. "Hero" as
    // GameObject gives 0 because the entry is a text asset, whatever its path ends in.
    const Case cases[] = {
        {"Hero", TypeOf<KE::TextAsset>(), hero},
        {"hero.prefab", TypeOf<KE::TextAsset>(), hero},
        {"assets/characters/hero.prefab", TypeOf<KE::Object>(), hero},
        {"ASSETS\\Characters\\Hero.prefab", TypeOf<KE::TextAsset>(), hero},
        {"intro", TypeOf<KE::TextAsset>(), intro},
        {"hero.txt", TypeOf<KE::TextAsset>(), 0},
        {"characters/hero.prefab", TypeOf<KE::TextAsset>(), 0},
        {"Hero", TypeOf<GameObject>(), 0},
        {"villain", TypeOf<KE::TextAsset>(), 0},
    };
    KE::AssetBundle* bundle = Wrapper();
    ASSERT_NE(nullptr, bundle);
    for (const Case& c : cases)
    {
        Ref<KE::Object> found = bundle->LoadAsset(brannoc::NewString(c.name), c.type);
        EXPECT_EQ(c.expected, found ? found->GetInstanceID() : 0) << c.name;
    }
}

TEST_F(AssetBundleApiTest, SubAssetsComeInContainerOrderAndAnEmptyNameTakesAll)
{
    const int main = AddText("assets/gem.asset")->GetInstanceID();
    // Sharing the path with the first asset makes this one its sub-asset: "Gem" returns both, in
    // the order they were added, and leaves out other.asset.
    const int sub = AddText("assets/gem.asset")->GetInstanceID();
    const int other = AddText("assets/other.asset")->GetInstanceID();
    KE::AssetBundle* bundle = Wrapper();
    EXPECT_EQ((std::vector<int>{main, sub}),
              InstanceIDs(bundle->LoadAssetWithSubAssets_Internal(brannoc::NewString("Gem"), TypeOf<KE::Object>())));
    EXPECT_TRUE(InstanceIDs(bundle->LoadAssetWithSubAssets_Internal(brannoc::NewString("gem"), TypeOf<GameObject>()))
                    .empty());

    // The request's asset checks its name; allAssets passes an empty one through, which stands for every entry.
    KE::AssetBundleRequest* request = brannoc::New<KE::AssetBundleRequest>(KE::AssetBundleRequest::s_Class);
    // The request is filled in by hand, so its members run their loads from these three fields
    // without a load having been started.
    request->m_AssetBundle = bundle;
    request->m_Path = brannoc::NewString("");
    request->m_Type = TypeOf<KE::Object>();
    ExpectRaises([&] { request->asset(); }, "System.ArgumentException", "The input asset name cannot be empty.");
    EXPECT_EQ((std::vector<int>{main, sub, other}), InstanceIDs(request->allAssets()));
}

TEST_F(AssetBundleApiTest, CreateRequestHandsOutItsBundleAndClearsTheCheckFlag)
{
    ::AssetBundleCreateRequest* operation = new ::AssetBundleCreateRequest(m_Bundle);
    KE::AssetBundleCreateRequest* request =
        brannoc::New<KE::AssetBundleCreateRequest>(KE::AssetBundleCreateRequest::s_Class);
    // The script request reaches the native operation through this integer field, so the checks
    // below can look at the same operation from both sides.
    request->m_Ptr = reinterpret_cast<intptr_t>(operation);
    Ref<KE::AssetBundle> bundle = request->assetBundle();
    ASSERT_TRUE(bundle);
    EXPECT_EQ(m_Bundle->GetInstanceID(), bundle->GetInstanceID());
    EXPECT_TRUE(operation->GetEnableCompatibilityChecks());
    request->DisableCompatibilityChecks();
    EXPECT_FALSE(operation->GetEnableCompatibilityChecks());

    // Cleared before the release so that the request does not keep the address of an operation the
    // test has let go. With 0 there, both members raise instead of using it.
    request->m_Ptr = 0;
    operation->Release();
    ExpectRaises([&] { request->assetBundle(); }, "System.NullReferenceException", "GetRef");
    ExpectRaises([&] { request->DisableCompatibilityChecks(); }, "System.NullReferenceException", "GetRef");
}

TEST_F(ResourcesApiTest, ResourceRequestAssetLoadsItsPath)
{
    ::TextAsset* stored = StoreText("data/blob", "x");
    KE::ResourceRequest* request = brannoc::New<KE::ResourceRequest>(KE::ResourceRequest::s_Class);
    request->m_Path = brannoc::NewString("Data/Blob");
    // The path is valid, so the null type alone causes the exception. Setting the type afterwards
    // makes the same request succeed, which shows that the load runs when asset is read and that
    // the failure is not remembered.
    request->m_Type = nullptr;
    ExpectRaises([&] { request->asset(); }, "System.NullReferenceException", "(null)");
    request->m_Type = TypeOf<KE::TextAsset>();
    Ref<KE::Object> found = request->asset();
    ASSERT_TRUE(found);
    EXPECT_EQ(stored->GetInstanceID(), found->GetInstanceID());
}
}
