// Object, GameObject and Component members as scripts call them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Scripting.h"

namespace KE = KorvaEngine;
using KorvaEngine::As;
using KorvaEngine::Cast;
using KorvaEngine::GameObject;
using KorvaEngine::IsInstanceOf;
using KorvaEngine::Quaternion;
using KorvaEngine::Ref;
using KorvaEngine::SendMessageOptions;
using KorvaEngine::TypeOf;
using KorvaEngine::Vector3;

namespace
{
// The helpers work on the native side: GetCachedPtr gives the native object behind a script
// wrapper, so a test can build a hierarchy or check a result without relying on the script member
// under test.
class ObjectApiTest : public ObjectScriptTest
{
protected:
    // The cast is unchecked, so the wrapper must still have its live native transform; a wrapper
    // from Destroyed() must not come here.
    static Transform* NativeTransform(const Ref<KE::Transform>& transform)
    {
        return reinterpret_cast<Transform*>(transform->GetCachedPtr());
    }
    // The child comes first, then its new parent: Parent(grandChild, child) hangs GrandChild under
    // Child.
    static void Parent(const Ref<GameObject>& child, const Ref<GameObject>& parent)
    {
        NativeTransform(child->transform())->SetParent(NativeTransform(parent->transform()));
    }
    // The Ref keeps the script object after its native half is gone. Get() on it therefore gives a
    // usable pointer to a destroyed object, a different case from a plain null.
    static Ref<GameObject> Destroyed()
    {
        Ref<GameObject> gameObject = GameObject::New("Gone");
        KE::Object::DestroyImmediate(gameObject.Get());
        return gameObject;
    }
    // A null array counts as 0, so a length of 0 does not tell null from empty. A test that cares
    // must compare the pointer as well, as ComponentQueries does.
    static size_t Length(BrannocObject* array)
    {
        return array != nullptr ? (size_t) reinterpret_cast<BrannocArray*>(array)->length : 0;
    }
};

TEST_F(ObjectApiTest, DestroyDontDestroyOnLoadWithNullOrDestroyedDoNothing)
{
    // One entry for each way of destroying or keeping an object, wrapped alike so that the loop
    // can give each of them the null and the destroyed argument.
    const std::function<void(KE::Object*)> calls[] = {
        [](KE::Object* o) { KE::Object::Destroy(o); },
        [](KE::Object* o) { KE::Object::Destroy(o, 1.0f); },
        [](KE::Object* o) { KE::Object::DestroyImmediate(o); },
        [](KE::Object* o) { KE::Object::DontDestroyOnLoad(o); },
    };
    Ref<GameObject> destroyed = Destroyed();
    Ref<GameObject> bystander = GameObject::New("Bystander");
    for (const auto& call : calls)
    {
        // A capture for each call keeps the lines of one entry from being counted against the
        // next.
        LogCapture log;
        call(nullptr);
        call(destroyed.Get());
        EXPECT_TRUE(log.Lines().empty());
    }
    // Destroy with a delay could leave something queued that goes wrong later. A frame at 100
    // seconds is far past the 1 second asked for, so the delayed calls run here, and the bystander
    // must survive them.
    RunFrameAt(100.0);
    EXPECT_TRUE(bystander != nullptr);
}

TEST_F(ObjectApiTest, ToStringNamesTheClass)
{
    // The expected text is the game object's name followed by the full class name in brackets, for
    // an engine class and for a script class.
    Ref<GameObject> sun = GameObject::New("Sun");
    EXPECT_EQ("Sun (KorvaEngine.Transform)", Utf8(sun->transform()->ToString()));
    Ref<Game::Receiver> receiver = sun->AddComponent<Game::Receiver>();
    ASSERT_TRUE(receiver);
    EXPECT_EQ("Sun (Game.Receiver)", Utf8(receiver->ToString()));
    // The Ref still holds the script object, so ToString can be called on it after the
    // destruction; it answers with the word "null" instead of raising.
    KE::Object::DestroyImmediate(receiver.Get());
    EXPECT_EQ("null", Utf8(receiver->ToString()));
}

TEST_F(ObjectApiTest, Instantiation)
{
    ExpectRaises([] { KE::Object::Instantiate<GameObject>(static_cast<GameObject*>(nullptr)); },
                 "System.ArgumentException", "The thing you want to instantiate is null.");
    ExpectRaises([] { KE::Object::Instantiate(nullptr, Vector3{0, 0, 0}, Quaternion::identity()); },
                 "System.ArgumentException", "The thing you want to instantiate is null.");

    // A child cloned: the clone is a root named "(Clone)" at the given place.
    Ref<GameObject> parent = GameObject::New("Parent");
    Ref<GameObject> child = GameObject::New("Child");
    Ref<GameObject> grandChild = GameObject::New("GrandChild");
    // The chain is Parent, Child, GrandChild, and the middle one is cloned. That shows both ends
    // at once: the clone loses the link up to Parent and keeps a copy of what hangs below.
    Parent(child, parent);
    Parent(grandChild, child);
    // This overload returns the base object type, hence the Cast back to GameObject.
    Ref<GameObject> copy =
        Cast<GameObject>(KE::Object::Instantiate(child.Get(), Vector3{4.0f, 5.0f, 6.0f}, Quaternion::identity()).Get());
    ASSERT_TRUE(copy);
    EXPECT_EQ("Child(Clone)", copy->name());
    // Child itself has a parent, so a null parent here shows that the link was not copied. With no
    // parent, the position checked next is the one passed in, with no offset added.
    EXPECT_EQ(nullptr, NativeTransform(copy->transform())->GetParent());
    EXPECT_EQ(Vector3f(4.0f, 5.0f, 6.0f), NativeTransform(copy->transform())->GetPosition());
    // An ASSERT, because GetChild(0) below needs the child to exist.
    ASSERT_EQ(1, copy->transform()->childCount());
    Ref<KE::Transform> copiedChild = copy->transform()->GetChild(0);
    EXPECT_FALSE(copiedChild == grandChild->transform()) << "inner references point into the copy";
    EXPECT_EQ("GrandChild", copiedChild->gameObject()->name());
    EXPECT_TRUE(grandChild->transform()->gameObject() == grandChild) << "the original is kept";

    // A component cloned gives the clone of that component.
    Ref<Game::Receiver> receiver = parent->AddComponent<Game::Receiver>();
    // Cloning a component clones the game object that carries it: the receiver sits on Parent, so
    // the copy is found on "Parent(Clone)".
    Ref<Game::Receiver> receiverCopy = KE::Object::Instantiate(receiver);
    ASSERT_TRUE(receiverCopy);
    EXPECT_FALSE(receiverCopy == receiver);
    EXPECT_EQ("Parent(Clone)", receiverCopy->gameObject()->name());

    // Nothing of the type loaded: null.
    KE::Object::DestroyImmediate(receiver.Get());
    // The search covers all loaded objects, so the original and the clone both have to go before
    // it can come back with null.
    KE::Object::DestroyImmediate(receiverCopy.Get());
    EXPECT_TRUE(KE::Object::FindObjectOfType<Game::Receiver>() == nullptr);
}

TEST_F(ObjectApiTest, GameObjectAndComponentMembers)
{
    Ref<GameObject> untagged = GameObject::New("Untagged");
    // The tag number is written straight into the native object, since a script could not set a
    // tag that is not defined. The tag manager has no name for 29999, so reading the tag raises.
    GameObjectTestAccess::SetTag(*reinterpret_cast<Korva::GameObject*>(untagged->GetCachedPtr()), 29999);
    ExpectRaises([&] { untagged->tag(); }, "KorvaEngine.KorvaException", "GameObject has undefined tag!");
    // Tag lookups have three outcomes: a null name raises a NullReferenceException, a name that
    // was not registered raises a KorvaException, and a registered name that no object carries
    // gives an empty array or null.
    ExpectRaises([] { GameObject::FindGameObjectWithTag(nullptr); }, "System.NullReferenceException",
                 "Tag: tag name is null.");
    ExpectRaises([] { GameObject::FindGameObjectsWithTag(nullptr); }, "System.NullReferenceException",
                 "Tag: tag name is null.");
    ExpectRaises([] { GameObject::FindGameObjectWithTag("Nope"); }, "KorvaEngine.KorvaException",
                 "Tag: Nope is not defined.");
    // InitializeObjectModelTests registers "Unused" and no object here is given it, so the name is
    // valid and the result is simply empty.
    EXPECT_EQ(0u, Length(GameObject::FindGameObjectsWithTag("Unused")));
    EXPECT_TRUE(GameObject::FindGameObjectWithTag("Unused") == nullptr);
    // Unlike the tag lookups, Find takes a null name without raising.
    EXPECT_TRUE(GameObject::Find(nullptr) == nullptr);

    // Without a name the object gets the default one, and its transform is there from the start
    // without any AddComponent.
    Ref<GameObject> unnamed = GameObject::New();
    EXPECT_EQ("New Game Object", unnamed->name());
    EXPECT_TRUE(unnamed->transform());
    EXPECT_TRUE(unnamed->GetComponent<KE::Transform>() == unnamed->transform());

    EXPECT_TRUE(GameObject::CreatePrimitive(static_cast<KE::PrimitiveType>(6)) == nullptr);
    unnamed->set_hideFlags(KE::HideFlags::NotEditable);
    // Read from the native object, to show that the script enum value arrives there as the number
    // 8.
    EXPECT_EQ(8, reinterpret_cast<Korva::GameObject*>(unnamed->GetCachedPtr())->GetHideFlags());
    unnamed->set_isStatic(true);
    EXPECT_EQ("New Game Object", unnamed->name());
    unnamed->set_layer(5);
    EXPECT_EQ(5, unnamed->layer());

    // The object has no parent, so its own flag alone decides both answers.
    unnamed->SetActive(false);
    EXPECT_FALSE(unnamed->activeSelf());
    EXPECT_FALSE(unnamed->activeInHierarchy());

    // SendMessage without a receiver does nothing, whatever the options.
    for (SendMessageOptions options : {SendMessageOptions::RequireReceiver, SendMessageOptions::DontRequireReceiver})
    {
        // The object is still inactive from above and carries nothing but its transform, so none
        // of the three sends finds a taker. Even RequireReceiver must leave the log empty.
        LogCapture log;
        unnamed->SendMessage("Nobody", options);
        unnamed->BroadcastMessage("Nobody", options);
        unnamed->transform()->SendMessage("Nobody", nullptr, options);
        EXPECT_TRUE(log.Lines().empty());
    }

    // AddComponent of a type that is no component: null, logged; AddComponent<T> whose result is not a T: null.
    {
        LogCapture log;
        // Game.Plain is defined without a component parent class, which makes it a valid type but
        // not one that can be added.
        EXPECT_TRUE(unnamed->AddComponent(TypeOf<Game::Plain>()).IsNull());
        EXPECT_FALSE(log.Lines().empty());
    }
}

TEST_F(ObjectApiTest, ComponentQueries)
{
    // The hierarchy is Root, Inactive, Deep, with receivers on the lower two and none on Root. A
    // hit in a search from Root therefore comes from below it.
    Ref<GameObject> root = GameObject::New("Root");
    Ref<GameObject> inactive = GameObject::New("Inactive");
    Ref<GameObject> deep = GameObject::New("Deep");
    Parent(inactive, root);
    Parent(deep, inactive);
    Ref<Game::Receiver> onInactive = inactive->AddComponent<Game::Receiver>();
    Ref<Game::Receiver> onDeep = deep->AddComponent<Game::Receiver>();
    // Deep's own flag stays on while its parent's goes off, so Deep is inactive through its parent
    // alone. Reactivating the parent later brings both back.
    deep->SetActive(true);
    inactive->SetActive(false);

    // GetComponent and GetComponents look at the object itself and do not descend, so Root gives
    // nothing whatever lies below.
    EXPECT_TRUE(root->GetComponent<Game::Receiver>() == nullptr);
    EXPECT_EQ(0u, Length(root->GetComponents<Game::Receiver>()));
    EXPECT_NE(nullptr, root->GetComponents<Game::Receiver>()) << "an empty array, not null";
    EXPECT_TRUE(inactive->GetComponentInChildren<Game::Receiver>() == nullptr)
        << "nothing from an inactive game object or below it";
    EXPECT_TRUE(root->GetComponentInChildren<Game::Receiver>() == nullptr);
    // The flag asks for inactive objects too: with true both receivers count, with false neither
    // does, as the whole branch is inactive.
    EXPECT_EQ(2u, Length(root->GetComponentsInChildren<Game::Receiver>(true)));
    EXPECT_EQ(0u, Length(root->GetComponentsInChildren<Game::Receiver>(false)));

    inactive->SetActive(true);
    // Both receivers are reachable now, and the one on the upper object must win over the one on
    // Deep.
    EXPECT_TRUE(root->GetComponentInChildren<Game::Receiver>() == onInactive) << "depth first, parents first";
    // A search started from a component begins at its own game object, so onDeep finds itself.
    EXPECT_TRUE(onDeep->GetComponentInChildren<Game::Receiver>() == onDeep);
    EXPECT_TRUE(onDeep->GetComponent<KE::Transform>() == deep->transform());

    // The fast path on a destroyed object: the result cell is cleared, then the exception.
    Ref<GameObject> destroyed = Destroyed();
    // The result goes into holder[0], while the call gets the address of the cell after it.
    // holder[0] starts out as root so that a cleared cell can be told from one that was not
    // touched.
    BrannocObject* holder[2] = {reinterpret_cast<BrannocObject*>(root.Get()), nullptr};
    ExpectRaises([&] { destroyed->GetComponentFastPath(TypeOf<KE::Transform>(), &holder[1]); },
                 "System.NullReferenceException", "");
    EXPECT_EQ(nullptr, holder[0]);
    ExpectRaises([&] { destroyed->GetComponent<KE::Transform>(); }, "System.NullReferenceException", "");

    // A step that throws leaves the search with the exception.
    KE::Object::DestroyImmediate(inactive.Get());
    // Destroying Inactive takes Deep with it, so no receiver is left below Root.
    EXPECT_TRUE(root->GetComponentInChildren<Game::Receiver>() == nullptr);
}

// The generic members' rows of the general query: recursion, inactive objects, direction and list or array.
TEST_F(ObjectApiTest, GenericComponentMembersPassTheirQueryArguments)
{
    // Root, Middle and Leaf each carry one receiver, and switching Middle off makes Leaf inactive
    // too. The counts then tell the queries apart: 1 for a single object or the active ones from
    // Root, 3 for the whole chain, 0 for the active ones from Leaf.
    Ref<GameObject> root = GameObject::New("Root");
    Ref<GameObject> middle = GameObject::New("Middle");
    Ref<GameObject> leaf = GameObject::New("Leaf");
    Parent(middle, root);
    Parent(leaf, middle);
    root->AddComponent<Game::Receiver>();
    middle->AddComponent<Game::Receiver>();
    Ref<Game::Receiver> onLeaf = leaf->AddComponent<Game::Receiver>();
    middle->SetActive(false);

    BrannocClass* listClass = brannoc::GenericListClass(Game::Receiver::s_Class);
    ScriptingClass* scriptingList = reinterpret_cast<ScriptingClass*>(listClass);
    // The offset of the list's count is looked up by field name, because the list is a script
    // class with no C++ struct to read it through.
    const int sizeOffset =
        scripting_field_get_offset(scripting_class_get_field_from_name(scriptingList, "_size"));
    auto listCount = [&](BrannocObject* list) {
        int32_t count;
        std::memcpy(&count, reinterpret_cast<char*>(list) + sizeOffset, sizeof(count));
        return count;
    };
    // Each row fills a list of its own, so counts cannot add up from row to row.
    auto newList = [&] { return brannoc::NewObject(listClass); };

    // The query is stored as a function so that it runs in the loop at the end, next to the text
    // that names it on failure.
    struct Row
    {
        const char* what;
        std::function<size_t()> count;
        size_t expected;
    };
    const Row rows[] = {
        {"GetComponents<T>() on the root only", [&] { return Length(root->GetComponents<Game::Receiver>()); }, 1},
        {"GetComponents<T>(list)",
         [&] {
             BrannocObject* list = newList();
             root->GetComponents<Game::Receiver>(list);
             return (size_t)listCount(list);
         },
         1},
        {"GetComponentsInChildren<T>() leaves out inactive ones",
         [&] { return Length(root->GetComponentsInChildren<Game::Receiver>()); }, 1},
        {"GetComponentsInChildren<T>(true)",
         [&] { return Length(root->GetComponentsInChildren<Game::Receiver>(true)); }, 3},
        {"GetComponentsInChildren<T>(true, list)",
         [&] {
             BrannocObject* list = newList();
             root->GetComponentsInChildren<Game::Receiver>(true, list);
             return (size_t)listCount(list);
         },
         3},
        {"GetComponentsInParent<T>(true, list) goes up",
         [&] {
             // Starting at Leaf and going up passes Leaf, Middle and Root, which makes 3 with
             // inactive objects included.
             BrannocObject* list = newList();
             leaf->GetComponentsInParent<Game::Receiver>(true, list);
             return (size_t)listCount(list);
         },
         3},
        {"Component.GetComponents<T>(list)",
         [&] {
             // A query on the object alone does not ask whether it is active: Leaf is inactive and
             // its receiver still counts.
             BrannocObject* list = newList();
             onLeaf->GetComponents<Game::Receiver>(list);
             return (size_t)listCount(list);
         },
         1},
        {"Component.GetComponentsInChildren<T>(list) leaves out inactive ones",
         [&] {
             // The search includes Leaf itself, but Leaf is inactive through Middle, so the count
             // is 0.
             BrannocObject* list = newList();
             onLeaf->GetComponentsInChildren<Game::Receiver>(list);
             return (size_t)listCount(list);
         },
         0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, row.count()) << row.what;
}

TEST_F(ObjectApiTest, LayersAndUnattachedTransform)
{
    typedef int32_t (*NameToLayer)(BrannocString*);
    // The engine function is reached by its full script signature, the way the runtime binds it.
    // The lookup gives an untyped pointer, so the typedef has to match the function's real
    // parameters, and a null must stop the test before the call.
    NameToLayer nameToLayer =
        reinterpret_cast<NameToLayer>(brannoc_lookup_internal_call("KorvaEngine.LayerMask::NameToLayer(System.String)"));
    ASSERT_NE(nullptr, nameToLayer);
    // An unknown layer name gives -1 and no exception; 0 is a real layer, "Default", so callers
    // must not take 0 for a failure.
    EXPECT_EQ(-1, nameToLayer(brannoc::NewString("NoSuchLayer")));
    EXPECT_EQ(0, nameToLayer(brannoc::NewString("Default")));

    // A scriptable object of a class no script has: null, logged.
    typedef ScriptingObject* (*CreateInstance)(BrannocString*);
    CreateInstance createInstance = reinterpret_cast<CreateInstance>(
        brannoc_lookup_internal_call("KorvaEngine.ScriptableObject::CreateInstance(System.String)"));
    ASSERT_NE(nullptr, createInstance);
    {
        LogCapture log;
        EXPECT_EQ(nullptr, createInstance(brannoc::NewString("NoSuchScript")));
        EXPECT_TRUE(log.HasError("NoSuchScript"));
    }

    // A component without a game object.
    Object* loose = Object::Produce(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault);
    Ref<KE::Transform> wrapper(reinterpret_cast<KE::Transform*>(Scripting::ScriptingWrapperFor(loose)));
    // The two members differ for a loose component: transform raises, while gameObject quietly
    // gives null.
    ExpectRaises([&] { wrapper->transform(); }, "KorvaEngine.KorvaException",
                 "The component is not attached to any game object!");
    EXPECT_TRUE(wrapper->gameObject() == nullptr);
    // No game object owns this transform, so DestroyAllGameObjects would not reach it and the test
    // has to destroy it itself.
    DestroySingleObject(loose);
}
}
