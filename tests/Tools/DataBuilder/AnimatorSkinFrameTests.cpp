// A skinned two-bone arm under an Animator whose clip bends the elbow 90 degrees, played by a whole player on Mesa's
// OpenGL ES: one arm keeps its transform hierarchy, the other has none and is skinned from the Animator's skeleton
// pose through the animation module. Both give the same skin matrices of the bent forearm. The frame stays in the
// test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/IAnimation.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/AnimatorStateSupport.h"
#include "Runtime/Animation/AnimatorTestSupport.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/talvine/TalvineClipBuilder.h"
#include "Runtime/talvine/TalvineStateMachineBuilder.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/skeleton/skeleton.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "PlayerFrameSupport.h"

namespace
{
namespace animation = talvine::animation;
using namespace animatortest;

const int kArmFrameWidth = 200;
const int kArmFrameHeight = 120;
const float kArmHalfWidth = 0.15f;
const ColorRGBAf kArmBackground(0.1f, 0.1f, 0.15f, 1.0f);
// The elbow's bend about z: the forearm, along the upper arm's y at rest, then points along -x.
const float kElbowBend = 1.5707964f;

// Camera at -z looking along +z, orthographic; a light from the camera's side; the arm's material.
void BuildArmFrameScene(BuiltFile& scene)
{
    Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f(0.0f, 1.0f, -5.0f));
    Camera& camera = *scene.Produce<Camera>();
    camera.SetClearFlags(Camera::kSolidColor);
    camera.SetBackgroundColor(kArmBackground);
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(1.5f);
    Korva::GameObject::AddComponentInternal(cameraObject, camera);

    Korva::GameObject& lightObject = BuildGameObject(scene, "Light", nullptr, Vector3f(0.0f, 0.0f, -5.0f));
    Light& light = *scene.Produce<Light>();
    light.SetType(kLightDirectional);
    light.SetColor(ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
    light.SetIntensity(1.0f);
    Korva::GameObject::AddComponentInternal(lightObject, light);

    MaterialContent content;
    content.name = "Arm";
    content.shader = BuildLitShader(scene);
    content.colors.emplace_back("_Color", ColorRGBAf(0.9f, 0.8f, 0.2f, 1.0f));
    ASSERT_NE(BuildMaterial(scene, content), nullptr);
}

// Two quads facing the camera from both sides: the upper arm (y 0 to 1) on bone 0, the forearm (y 1 to 2) on bone 1;
// bones named "Upper" and "Upper/Fore", bind poses of the rest pose (forearm at y 1).
Mesh* MakeArmMesh()
{
    Mesh* mesh = CreateObjectFromCode<Mesh>();
    std::vector<Vector3f> positions, normals;
    std::vector<BoneInfluence> skin;
    std::vector<uint16_t> triangles;
    for (int bone = 0; bone < 2; ++bone)
    {
        const uint16_t first = (uint16_t)positions.size();
        for (int corner = 0; corner < 4; ++corner)
        {
            positions.push_back(Vector3f(corner % 2 == 0 ? -kArmHalfWidth : kArmHalfWidth, (float)(bone + corner / 2), 0));
            normals.push_back(Vector3f(0.0f, 0.0f, -1.0f));
            BoneInfluence influence = {{1.0f, 0.0f, 0.0f, 0.0f}, {bone, 0, 0, 0}};
            skin.push_back(influence);
        }
        for (uint16_t index : {0, 2, 1, 1, 2, 3, 0, 1, 2, 1, 3, 2})
            triangles.push_back((uint16_t)(first + index));
    }
    mesh->SetVertices(positions.data(), positions.size());
    mesh->SetNormals(normals.data(), normals.size());
    mesh->SetSubMeshCount(1);
    mesh->SetIndices(triangles.data(), (uint32_t)triangles.size(), 0, kPrimitiveTriangles);
    mesh->GetSkinForWriting().assign(skin.data(), skin.data() + skin.size());
    Matrix4x4f bind[2];
    bind[0].SetIdentity();
    bind[1].SetTranslate(Vector3f(0.0f, -1.0f, 0.0f));
    mesh->GetBindPoseForWriting().assign(bind, bind + 2);
    mesh->GetBoneNameHashesForWriting().push_back(talvine::crc32::calculate("Upper"));
    mesh->GetBoneNameHashesForWriting().push_back(talvine::crc32::calculate("Upper/Fore"));
    return mesh;
}

// A looping clip holding "Upper/Fore" at (0, 1, 0), bent about z.
AnimationClip* MakeElbowClip()
{
    AnimationClip* clip = CreateObjectFromCode<AnimationClip>();
    const float s = std::sin(kElbowBend * 0.5f), c = std::cos(kElbowBend * 0.5f);
    talvine_test::ClipBuilderDescription description;
    description.denseCurveCount = 7;
    description.denseFrameCount = 2;
    description.sampleRate = 1.0f;
    description.denseSamples = {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, s, c, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, s, c};
    talvine::memory::Allocator& blob = clip->GetBlobAllocator();
    animation::ClipMuscleConstant* muscle = blob.Construct<animation::ClipMuscleConstant>();
    muscle->m_Clip = talvine_test::BuildTestClip(description, blob);
    for (int32_t& index : muscle->m_IndexArray)
        index = -1;
    muscle->m_StopTime = 1.0f;
    muscle->m_LoopTime = true;
    clip->SetMuscleClip(muscle, 1);
    for (uint32_t attribute : {1u, 2u})
    {
        KorvaEngine::Animation::GenericBinding binding;
        binding.classID = 4;
        binding.path = talvine::crc32::calculate("Upper/Fore");
        binding.attribute = attribute;
        clip->GetBindingConstant().genericBindings.push_back(binding);
    }
    return clip;
}

// The arm's avatar: root "", "Upper" at the root, "Upper/Fore" one up, all unbent.
Avatar* MakeArmAvatar()
{
    using namespace talvine;
    Avatar* avatar = CreateObjectFromCode<Avatar>();
    memory::Allocator& allocator = avatar->GetAllocator();
    skeleton::Skeleton* skeleton = skeleton::CreateSkeleton(3, 0, allocator);
    const char* paths[3] = {"", "Upper", "Upper/Fore"};
    for (int i = 0; i < 3; ++i)
    {
        skeleton->m_Node[i].m_ParentId = i - 1;
        skeleton->m_ID[i] = i == 0 ? 0 : crc32::calculate(paths[i]);
    }
    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose(skeleton, allocator);
    pose->m_X[2].t = math::float4(0.0f, 1.0f, 0.0f, 0.0f);
    animation::AvatarConstant* constant =
        animation::CreateAvatarConstant(skeleton, pose, pose, nullptr, nullptr, -1, math::xform(), allocator);
    avatar->SetAsset(constant, 4096);
    avatar->GetTOS()[skeleton->m_ID[1]] = "Upper";
    avatar->GetTOS()[skeleton->m_ID[2]] = "Upper/Fore";
    return avatar;
}

std::atomic<bool> gArmPoseFenceJobDone{false};

void ArmPoseFenceJob(void*, unsigned)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gArmPoseFenceJobDone = true;
}

struct Arm
{
    Korva::GameObject* root = nullptr;
    SkinnedMeshRenderer* renderer = nullptr;
};

class AnimatorSkinFrame : public PlayerFrameFixture
{
protected:
    void TearDown() override
    {
        for (Arm& arm : m_Arms)
            if (arm.root != nullptr)
                DestroyObjectHighLevel(arm.root, false);
        for (Object* asset : m_Assets)
            DestroySingleObject(asset);
        PlayerFrameFixture::TearDown();
    }
    template<class T>
    T* Keep(T* asset)
    {
        m_Assets.insert(m_Assets.begin(), asset);
        return asset;
    }
    // An arm at x whose skinned mesh renderer sits on the Animator's own object; with the hierarchy its bones are
    // the transforms, without it the Animator's skeleton pose.
    Arm MakeArm(const char* name, float x, bool hierarchy, AnimatorController* controller, Avatar* avatar, Mesh* mesh,
                Korva::Material* material)
    {
        Arm arm;
        arm.root = &MakeObject(name, nullptr);
        Transform& upper = TransformOf(MakeObject("Upper", &TransformOf(*arm.root)));
        Transform& fore = TransformOf(MakeObject("Fore", &upper));
        fore.SetLocalPosition(Vector3f(0.0f, 1.0f, 0.0f));
        TransformOf(*arm.root).SetPosition(Vector3f(x, 0.0f, 0.0f));
        arm.renderer = KORVA_NEW(SkinnedMeshRenderer, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(arm.renderer);
        arm.renderer->Reset();
        arm.root->AddComponentInternal(arm.renderer);
        arm.renderer->SetMesh(PPtr<Mesh>(mesh));
        // A renderer made in code has no material slot yet.
        arm.renderer->SetMaterialCount(1);
        arm.renderer->SetMaterial(PPtr<Korva::Material>(material), 0);
        arm.renderer->SetQuality(4);
        if (hierarchy)
        {
            dynamic_array<PPtr<Transform> > bones(kMemTempAlloc);
            bones.push_back(PPtr<Transform>(&upper));
            bones.push_back(PPtr<Transform>(&fore));
            arm.renderer->SetBones(bones);
        }
        AddAnimator(*arm.root, controller, avatar, 0, 0, hierarchy);
        m_Arms.push_back(arm);
        return arm;
    }

    std::vector<Arm> m_Arms;
    std::vector<Object*> m_Assets;
};

TEST_F(AnimatorSkinFrame, ArmWithoutHierarchySkinsAsWithItAndBendsTheForearm)
{
    SetTestFrameSeconds(1.0 / 60);
    StartPlayerOverScene(kArmFrameWidth, kArmFrameHeight,
                         [](DataBuilder&, BuiltFile& scene) { BuildArmFrameScene(scene); });
    ASSERT_FALSE(HasFatalFailure());
    std::vector<Object*> materials;
    Object::FindObjectsOfType(ClassID(Material), &materials, false);
    ASSERT_EQ(materials.size(), 1u);
    Korva::Material* material = static_cast<Korva::Material*>(materials[0]);

    AnimatorController* controller = Keep(MakeController({Keep(MakeElbowClip())}, 1));
    animatortest::GiveBaseLayerOneState(*controller, 78);
    Avatar* avatar = Keep(MakeArmAvatar());
    Mesh* mesh = Keep(MakeArmMesh());
    const Arm kept = MakeArm("Kept", -1.2f, true, controller, avatar, mesh, material);
    const Arm flat = MakeArm("Flat", 1.6f, false, controller, avatar, mesh, material);

    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(3, std::string(KORVA_TEST_OUTPUT_DIR) + "/arm.png", picture));

    Matrix4x4f keptMatrices[2], flatMatrices[2];
    ASSERT_TRUE(kept.renderer->CalculateSkinningMatrices(TransformOf(*kept.root).GetWorldToLocalMatrix(),
                                                         keptMatrices, 2));
    ASSERT_TRUE(flat.renderer->CalculateSkinningMatrices(TransformOf(*flat.root).GetWorldToLocalMatrix(),
                                                         flatMatrices, 2));
    for (int bone = 0; bone < 2; ++bone)
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(flatMatrices[bone].m_Data[k], keptMatrices[bone].m_Data[k], 1e-5) << bone << " " << k;
    // The forearm's bind-space tip (0, 2, 0) ends at (-1, 1, 0) in the arm's space.
    const Vector3f tip = keptMatrices[1].MultiplyPoint3(Vector3f(0.0f, 2.0f, 0.0f));
    EXPECT_NEAR(tip.x, -1.0f, 1e-5);
    EXPECT_NEAR(tip.y, 1.0f, 1e-5);

    EXPECT_TRUE(kept.renderer->IsVisibleInScene());
    EXPECT_TRUE(flat.renderer->IsVisibleInScene());
    EXPECT_TRUE(kept.renderer->IsSkinnedBufferWritten());
    EXPECT_TRUE(flat.renderer->IsSkinnedBufferWritten());

    // 40 pixels a unit, the frame's bottom at y -0.5 and its left at x -2.5: the upper arms stand, the forearms
    // point along -x from the elbow at y 1, and nothing is left where an unbent forearm would be.
    struct
    {
        const char* what;
        float x, y;
        bool covered;
    } probes[] = {{"kept upper arm", -1.2f, 0.5f, true},  {"kept forearm", -1.8f, 1.0f, true},
                  {"kept unbent forearm", -1.2f, 1.7f, false}, {"flat upper arm", 1.6f, 0.5f, true},
                  {"flat forearm", 1.0f, 1.0f, true},          {"flat unbent forearm", 1.6f, 1.7f, false}};
    for (const auto& probe : probes)
    {
        const std::array<int, 4> p = picture.At((int)((probe.x + 2.5f) * 40.0f), (int)((probe.y + 0.5f) * 40.0f));
        const bool covered = p[0] > 100 && p[1] > 80 && p[2] < p[0];
        EXPECT_EQ(covered, probe.covered) << probe.what << ": " << p[0] << " " << p[1] << " " << p[2];
    }

    // A job stored into the pose fence the module hands out ends before the Animator's next forward half.
    Animator* animator = flat.root->QueryComponent<Animator>();
    ASSERT_NE(animator, nullptr);
    ASSERT_NE(GetIAnimation(), nullptr);
    JobFence& fence = GetIAnimation()->GetReadWriteGlobalSpaceSkeletonPoseFence(animator);
    gArmPoseFenceJobDone = false;
    JobFence job;
    ScheduleJobInternal(job, &ArmPoseFenceJob, nullptr);
    fence = job;
    Animator::UpdateAvatars(&animator, 1, 1.0f / 60, true, true, 1.0f / 60);
    EXPECT_TRUE(gArmPoseFenceJobDone.load());
    CompleteFenceInternal(job);
}
} // namespace
