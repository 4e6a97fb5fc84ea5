// Resources and TextAsset members as scripts call them, over resources stored in the resource manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KorvaEngine/Resources.h"
#include "KorvaEngine/Transform.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Scripting/TextAsset.h"

namespace KE = KorvaEngine;
using KorvaEngine::GameObject;
using KorvaEngine::Ref;
using KorvaEngine::TypeOf;

namespace
{
class ResourcesApiTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        InitializeObjectModelTests();
        if (GetResourceManagerPtr() == nullptr)
            SetManagerPtrInContext(ManagerContext::kResourceManager,
                                   Object::Produce(ClassID(ResourceManager), 0, kMemBaseObject, kCreateObjectDefault));
    }
    void TearDown() override
    {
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
        asset->SetScriptDontDirty(KorvaStr(content.data(), content.size()));
        m_Assets.push_back(asset);
        Store(path, asset);
        return asset;
    }
    static void Store(const char* path, Object* object)
    {
        GetResourceManager().GetContainer().insert({KorvaStr(path), PPtr<Object>(object)});
    }

    std::vector<::TextAsset*> m_Assets;
};

TEST_F(ResourcesApiTest, LoadFindsByPathIgnoringAsciiCaseAndType)
{
    ::TextAsset* english = StoreText("languages/en_texts", "hello");
    Ref<GameObject> holder = GameObject::New("Holder");
    Store("prefabs/holder", reinterpret_cast<Object*>(holder->GetCachedPtr()));

    struct Case
    {
        const char* path;
        BrannocObject* type;
        int expectedInstanceID;
    };
    const int holderID = holder->GetInstanceID();
    const int transformID = holder->transform()->GetInstanceID();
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
    Ref<KE::Object> any = KE::Resources::Load(brannoc::NewString("LANGUAGES/EN_TEXTS"));
    ASSERT_TRUE(any);
    EXPECT_EQ(english->GetInstanceID(), any->GetInstanceID());
}

TEST_F(ResourcesApiTest, LoadWithNullTypeRaisesAndUnloadOfNullDoesNothing)
{
    StoreText("languages/en_texts", "hello");
    ExpectRaises([] { KE::Resources::Load("Languages/EN_Texts", nullptr); }, "System.NullReferenceException", "(null)");
    KE::Resources::UnloadAsset(nullptr);
    EXPECT_NE(nullptr, KE::Resources::UnloadUnusedAssets());
}

TEST_F(ResourcesApiTest, TextStopsAtZeroByteWhileBytesHoldEverything)
{
    StoreText("data/blob", std::string("ab\0cd", 5));
    Ref<KE::TextAsset> asset = KE::Resources::Load<KE::TextAsset>("Data/Blob");
    ASSERT_TRUE(asset);
    EXPECT_EQ("ab", Utf8(asset->text()));
    EXPECT_EQ("ab", Utf8(asset->ToString()));
    BrannocArray* bytes = asset->bytes();
    ASSERT_NE(nullptr, bytes);
    ASSERT_EQ(5u, (size_t)bytes->length);
    EXPECT_EQ(0, std::memcmp("ab\0cd", ScriptArrayElementAddress(bytes, 1, 0), 5));
}

TEST_F(ResourcesApiTest, TextOfDestroyedAssetRaisesEmptyNullReference)
{
    ::TextAsset* native = StoreText("data/gone", "x");
    Ref<KE::TextAsset> asset = KE::Resources::Load<KE::TextAsset>("data/gone");
    ASSERT_TRUE(asset);
    GetResourceManager().GetContainer().clear();
    m_Assets.clear();
    DestroySingleObject(native);
    ExpectRaises([&] { asset->text(); }, "System.NullReferenceException", "");
}
}

namespace
{
// A bundle wrapper without an engine bundle behind it: only the checks made before the internal call are reached.
class AssetBundleApiTest : public ObjectScriptTest
{
};

TEST_F(AssetBundleApiTest, LoadAssetChecksNameThenType)
{
    KE::AssetBundle* bundle = brannoc::New<KE::AssetBundle>(KE::AssetBundle::s_Class);
    struct Case
    {
        BrannocString* name;
        BrannocObject* type;
        const char* className;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, nullptr, "System.NullReferenceException", "The input asset name cannot be null."},
        {brannoc::NewString(""), nullptr, "System.ArgumentException", "The input asset name cannot be empty."},
        {brannoc::NewString("Gem"), nullptr, "System.NullReferenceException", "The input type cannot be null."},
    };
    for (const Case& c : cases)
        ExpectRaises([&] { bundle->LoadAsset(c.name, c.type); }, c.className, c.message);
}

TEST_F(AssetBundleApiTest, RequestAssetIsCheckedWhileAllAssetsIsNot)
{
    KE::AssetBundleRequest* request = brannoc::New<KE::AssetBundleRequest>(KE::AssetBundleRequest::s_Class);
    request->m_AssetBundle = brannoc::New<KE::AssetBundle>(KE::AssetBundle::s_Class);
    request->m_Path = brannoc::NewString("");
    request->m_Type = TypeOf<KE::Object>();
    ExpectRaises([&] { request->asset(); }, "System.ArgumentException", "The input asset name cannot be empty.");
    // No bundle can be loaded yet: the unchecked call reaches the internal call itself.
    ExpectRaises([&] { request->allAssets(); }, "KorvaEngine.KorvaException",
                 "The internal call KorvaEngine.AssetBundle::LoadAssetWithSubAssets_Internal is not available in "
                 "this player.");
}

TEST_F(ResourcesApiTest, ResourceRequestAssetLoadsItsPath)
{
    ::TextAsset* stored = StoreText("data/blob", "x");
    KE::ResourceRequest* request = brannoc::New<KE::ResourceRequest>(KE::ResourceRequest::s_Class);
    request->m_Path = brannoc::NewString("Data/Blob");
    request->m_Type = nullptr;
    ExpectRaises([&] { request->asset(); }, "System.NullReferenceException", "(null)");
    request->m_Type = TypeOf<KE::TextAsset>();
    Ref<KE::Object> found = request->asset();
    ASSERT_TRUE(found);
    EXPECT_EQ(stored->GetInstanceID(), found->GetInstanceID());
}
}
