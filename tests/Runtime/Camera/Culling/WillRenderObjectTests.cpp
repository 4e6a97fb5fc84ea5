/*
 * Checks script callbacks during scene culling, using a script class defined in code instead of a
 * compiled assembly. The suite setup registers that class, the test places one object with it and
 * one without, culls both and compares the recorded events with the expected order. Callbacks and
 * test meet in the ScriptEvents() list, so the list is cleared just before culling and again
 * afterwards. The assemblies have to be loaded before an object can get the script.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Utilities/GlobalCallbacks.h"

namespace
{
// Filled by RegisterMover. The test hands it to world.Add, so the assembly has to be loaded by
// then.
BrannocClass* gMover = nullptr;

// A renderer the mover tries to add while the scene refuses it.
class LooseRenderer : public BaseRenderer
{
public:
    LooseRenderer() : BaseRenderer(kRendererUnknown) {}
    void Render(int, const ChannelAssigns&) override {}
    int GetLayer() const override { return 0; }
    int GetMaterialCount() const override { return 0; }
    PPtr<Korva::Material> GetMaterial(int) const override { return PPtr<Korva::Material>(); }
    void UpdateTransformInfo() override {}
};
// A static object, so the address given to AddRenderer stays valid beyond the callback. The test
// expects the add to be refused with -1.
LooseRenderer gLoose;

Korva::Component* ComponentOf(BrannocObject* self)
{
    // The cast is unchecked, so self has to be the wrapper of a component.
    return static_cast<Korva::Component*>(
        Scripting::GetCachedPtrFromScriptingWrapper(static_cast<ScriptingObject*>(self)));
}

// OnWillRenderObject of the mover: records itself, moves its object 5 units along x and tries to add a renderer.
BrannocObject* MoverWillRender(BrannocObject* self, void**)
{
    Korva::Component* component = ComponentOf(self);
    Korva::GameObject& gameObject = component->GetGameObject();
    ScriptEvents().push_back(std::string("OnWillRenderObject ") + gameObject.GetName());
    Transform* transform = gameObject.QueryComponentTransform();
    // The step is relative: the test puts the mover at x = 2, so one call leaves it at 7 and a
    // second call would show as 12.
    transform->SetLocalPosition(transform->GetLocalPosition() + Vector3f(5, 0, 0));
    // The result goes into the event text, so a refused add reads "AddRenderer -1" in the compared
    // list.
    ScriptEvents().push_back("AddRenderer " + std::to_string(Korva::GetScene().AddRenderer(&gLoose)));
    return nullptr;
}

BrannocObject* MoverBecameVisible(BrannocObject* self, void**)
{
    ScriptEvents().push_back(std::string("OnBecameVisible ") + ComponentOf(self)->GetGameObject().GetName());
    return nullptr;
}

void RegisterMover(BrannocImage* image)
{
    BrannocClass* behaviour = reinterpret_cast<BrannocClass*>(EngineClass("DizeVevozidez"));
    gMover = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "CullMover", .parent = behaviour});
    brannoc::AddMethod(gMover, {.name = "OnWillRenderObject", .thunk = &MoverWillRender});
    brannoc::AddMethod(gMover, {.name = "OnBecameVisible", .thunk = &MoverBecameVisible});
}

void RecordAfterCulling(const IndexList* lists, const RendererCullData*)
{
    // Records the number of visible dynamic renderers. With both test objects in view the entry
    // reads "after culling 2".
    ScriptEvents().push_back("after culling " + std::to_string(lists[kDynamicRenderers].size));
}

class WillRenderObjectTest : public testing::Test
{
public:
    static void SetUpTestSuite()
    {
        // Suite setup can run more than once in a process, for instance with repeated test runs,
        // while the assembly is to be registered a single time.
        static bool registered = false;
        if (registered)
            return;
        registered = true;
        InitializeScriptBehaviourTests();
        // The registration comes before LoadAssemblies, which works from the list of names and
        // needs to find this one there.
        brannoc::RegisterAssembly("CullFixtures.dll", &RegisterMover);
        BrannocManager& manager = GetBrannocManager();
        manager.GetAssemblyNames().push_back("CullFixtures.dll");
        manager.LoadAssemblies();
    }
};
}

// A scene built in code: the after-culling callbacks (the scene's became-visible first) run before
// OnWillRenderObject, which only flagged renderers get; the scene refuses adds meanwhile; and the transform a script
// moves there shows in that node's transform data.
TEST_F(WillRenderObjectTest, CallbacksRunInOrderAndMovesShowInTheNodes)
{
    {
        ScriptWorld world;
        // Builds an object in a fixed order: transform and position, then the optional script,
        // then the renderer. The checks are EXPECT because ASSERT cannot be used in a lambda that
        // returns a value.
        auto place = [&](const char* name, const Vector3f& position, bool mover) {
            Korva::GameObject* gameObject = world.NewGameObject(name);
            KorvaStr error;
            EXPECT_NE(AddComponent(*gameObject, ClassID(Transform), nullptr, &error), nullptr) << error;
            gameObject->QueryComponentTransform()->SetLocalPosition(position);
            if (mover)
                world.Add(gameObject, reinterpret_cast<ScriptingClass*>(gMover));
            Renderer* renderer =
                static_cast<Renderer*>(AddComponent(*gameObject, ClassID(MeshRenderer), nullptr, &error));
            EXPECT_NE(renderer, nullptr) << error;
            return renderer;
        };
        Renderer* plain = place("Plain", Vector3f(-2, 0, -10), false);
        Renderer* mover = place("Mover", Vector3f(2, 0, -10), true);
        // Brings the new renderers into the scene. The scene handles used below mean something
        // only after that.
        Renderer::UpdateAllRenderersInternal();
        Korva::Scene& scene = Korva::GetScene();
        ASSERT_TRUE(plain->IsInScene());
        ASSERT_TRUE(mover->IsInScene());
        EXPECT_TRUE(scene.GetRendererNode(mover->GetSceneHandle()).needsCullCallback);
        EXPECT_FALSE(scene.GetRendererNode(plain->GetSceneHandle()).needsCullCallback);

        SceneCullingParameters parameters;
        parameters.cullingMask = 0xFFFFFFFFu;
        // No view matrix is involved, so the frustum starts at the origin and looks along -z. At
        // depth 10 its half width is 10 x tan(30°) = 5.77, which holds both objects at x = -2 and
        // x = 2.
        Matrix4x4f projection;
        projection.SetPerspective(60.0f, 1.0f, 0.3f, 100.0f);
        Plane planes[6];
        ExtractProjectionPlanes(projection, planes);
        SetCullingPlanes(parameters, planes, 6);
        parameters.renderers[kDynamicRenderers].nodes = scene.GetDynamicSceneNodes();
        parameters.renderers[kDynamicRenderers].bboxes = scene.GetDynamicBoundingBoxes();
        parameters.renderers[kDynamicRenderers].rendererCount = (size_t)scene.GetDynamicObjectCount();

        GlobalCallbacks::Get().afterCullingOutputReady.Register(&RecordAfterCulling);
        ScriptEvents().clear();
        {
            CullResults results;
            results.Init(nullptr, parameters.renderers);
            CullScene(parameters, results);
            EXPECT_EQ(ScriptEvents(), (std::vector<std::string>{"OnBecameVisible Mover", "after culling 2",
                                                                 "OnWillRenderObject Mover", "AddRenderer -1"}));
            EXPECT_FALSE(scene.IsPreventAddRemoveRenderer());
            ASSERT_EQ(results.needsCullCallback.size(), 1u);
            EXPECT_EQ(results.needsCullCallback[0], static_cast<BaseRenderer*>(mover));
            ASSERT_EQ(results.nodes.size(), 2u);
            for (const VisibleNode& node : results.nodes)
            {
                // The mover goes from 2 to 7, beyond the half width of 5.77, and still has its
                // node: visibility was settled before the script moved it.
                const Vector3f expected = node.renderer == mover ? Vector3f(7, 0, -10) : Vector3f(-2, 0, -10);
                EXPECT_EQ(node.worldMatrix.GetPosition(), expected);
                EXPECT_EQ(node.worldAABB.GetCenter(), expected);
            }
        }
        // The callback list is global, so a leftover entry would record events in later tests that
        // cull.
        GlobalCallbacks::Get().afterCullingOutputReady.Unregister(&RecordAfterCulling);
        ScriptEvents().clear();
    }
    // Runs after the block above, when the ScriptWorld and its objects are gone.
    Korva::Scene::CleanupClass();
}
