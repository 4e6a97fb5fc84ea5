// Every engine class of the player. Classes whose code exists register themselves; the others get a placeholder
// record (ID, name and parent from the class list, no factory) until their code lands.
#include <array>
#include <utility>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/GUIElement.h"
#include "Runtime/Camera/GUITexture.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Video/BaseVideoTexture.h"
#include "Runtime/Video/WebCamTexture.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Misc/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Misc/AssetBundle.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"

// Classes of optional modules: present when the program links the module.
void RegisterClass_PhysicsManager() __attribute__((weak));
// Weak matters for the link: an absent function gets a null address instead of stopping the link
// with an undefined symbol. A declaration here has no effect by itself; the class also needs its
// entry in kModuleClasses, which is where the address is read.
void RegisterClass_PhysicMaterial() __attribute__((weak));
void RegisterClass_Rigidbody() __attribute__((weak));
void RegisterClass_Collider() __attribute__((weak));
void RegisterClass_BoxCollider() __attribute__((weak));
void RegisterClass_MeshCollider() __attribute__((weak));
void RegisterClass_ConstantForce() __attribute__((weak));
void RegisterClass_SphereCollider() __attribute__((weak));
void RegisterClass_CapsuleCollider() __attribute__((weak));
void RegisterClass_WheelCollider() __attribute__((weak));
void RegisterClass_AudioManager() __attribute__((weak));
void RegisterClass_AudioBehaviour() __attribute__((weak));
void RegisterClass_AudioSource() __attribute__((weak));
void RegisterClass_AudioListener() __attribute__((weak));
void RegisterClass_SampleClip() __attribute__((weak));
void RegisterClass_AudioClip() __attribute__((weak));
void RegisterClass_AudioFilter() __attribute__((weak));
void RegisterClass_AudioReverbFilter() __attribute__((weak));
void RegisterClass_AudioHighPassFilter() __attribute__((weak));
void RegisterClass_AudioChorusFilter() __attribute__((weak));
void RegisterClass_AudioReverbZone() __attribute__((weak));
void RegisterClass_AudioEchoFilter() __attribute__((weak));
void RegisterClass_AudioLowPassFilter() __attribute__((weak));
void RegisterClass_AudioDistortionFilter() __attribute__((weak));
void RegisterClass_AudioMixer() __attribute__((weak));
void RegisterClass_AudioMixerGroup() __attribute__((weak));
void RegisterClass_AudioMixerSnapshot() __attribute__((weak));
void RegisterClass_WindZone() __attribute__((weak));
void RegisterClass_SpeedTreeWindAsset() __attribute__((weak));
void RegisterClass_Tree() __attribute__((weak));
void RegisterClass_TerrainData() __attribute__((weak));
void RegisterClass_Terrain() __attribute__((weak));
void RegisterClass_Joint() __attribute__((weak));
void RegisterClass_HingeJoint() __attribute__((weak));
void RegisterClass_FixedJoint() __attribute__((weak));
void RegisterClass_SpringJoint() __attribute__((weak));
void RegisterClass_CharacterController() __attribute__((weak));
void RegisterClass_CharacterJoint() __attribute__((weak));
void RegisterClass_ConfigurableJoint() __attribute__((weak));
void RegisterClass_ParticleSystem() __attribute__((weak));
void RegisterClass_ParticleSystemRenderer() __attribute__((weak));
void RegisterClass_ParticleEmitter() __attribute__((weak));
void RegisterClass_EllipsoidParticleEmitter() __attribute__((weak));
void RegisterClass_ParticleAnimator() __attribute__((weak));
void RegisterClass_ParticleRenderer() __attribute__((weak));
void RegisterClass_MeshParticleEmitter() __attribute__((weak));
void RegisterClass_WorldParticleCollider() __attribute__((weak));
void RegisterClass_Font() __attribute__((weak));
void RegisterClass_TextMesh() __attribute__((weak));
void RegisterClass_GUIText() __attribute__((weak));
void RegisterClass_Physics2DSettings() __attribute__((weak));
void RegisterClass_Rigidbody2D() __attribute__((weak));
void RegisterClass_PhysicsUpdateBehaviour2D() __attribute__((weak));
void RegisterClass_ConstantForce2D() __attribute__((weak));
void RegisterClass_PhysicsMaterial2D() __attribute__((weak));
void RegisterClass_Collider2D() __attribute__((weak));
void RegisterClass_BoxCollider2D() __attribute__((weak));
void RegisterClass_CircleCollider2D() __attribute__((weak));
void RegisterClass_EdgeCollider2D() __attribute__((weak));
void RegisterClass_PolygonCollider2D() __attribute__((weak));
void RegisterClass_Joint2D() __attribute__((weak));
void RegisterClass_AnchoredJoint2D() __attribute__((weak));
void RegisterClass_SpringJoint2D() __attribute__((weak));
void RegisterClass_DistanceJoint2D() __attribute__((weak));
void RegisterClass_HingeJoint2D() __attribute__((weak));
void RegisterClass_SliderJoint2D() __attribute__((weak));
void RegisterClass_WheelJoint2D() __attribute__((weak));
void RegisterClass_Effector2D() __attribute__((weak));
void RegisterClass_AreaEffector2D() __attribute__((weak));
void RegisterClass_PointEffector2D() __attribute__((weak));
void RegisterClass_PlatformEffector2D() __attribute__((weak));
void RegisterClass_SurfaceEffector2D() __attribute__((weak));
void RegisterClass_CanvasRenderer() __attribute__((weak));
void RegisterClass_Canvas() __attribute__((weak));
void RegisterClass_CanvasGroup() __attribute__((weak));
void RegisterClass_Motion() __attribute__((weak));
void RegisterClass_AnimationClip() __attribute__((weak));
void RegisterClass_Avatar() __attribute__((weak));
void RegisterClass_Cloth() __attribute__((weak));
void RegisterClass_Animation() __attribute__((weak));
void RegisterClass_RuntimeAnimatorController() __attribute__((weak));
void RegisterClass_AnimatorController() __attribute__((weak));
void RegisterClass_AnimatorOverrideController() __attribute__((weak));
void RegisterClass_Animator() __attribute__((weak));

namespace
{
// Takes no argument and carries no context, so a function of this type must know its class by
// itself. That is why the placeholders further down are made from a template, one function for
// each list position, and not from one function with an index parameter.
typedef void (*RegisterFunction)();

// The classes with code of their own: how each registers itself with the registry.
struct ImplementedClass
{
    // The search key. FindImplemented returns the first entry with a matching ID, so a later entry
    // with the same ID is not reached.
    int classID;
    // Puts the class into the registry directly. It is used through RegisterFunctionFor, when a
    // placeholder finds that its parent is not registered yet and the parent has code of its own.
    RegisterFunction registerClass;
    // Called by RecordAllClasses without a null test. Only Object has null here, and the loop
    // there skips Object before it gets to the call. An entry with null for a class that is not
    // skipped would make that loop call a null pointer.
    RegisterFunction recordCallbacks;
};
// The order of the entries does not set the order of recording: RecordAllClasses walks kClassList
// and looks each class up here by ID. A class must therefore be in kClassList as well, or its
// recordCallbacks is not called. Adding an entry here takes the class away from its placeholder in
// both uses, the recording loop and the search for a parent's register function.
const ImplementedClass kImplementedClasses[] = {
    {ClassID(Object), &Object::RegisterClass, nullptr},
    {ClassID(GameObject), &Korva::GameObject::RegisterClass, &RegisterClass_GameObject},
    {ClassID(Component), &Korva::Component::RegisterClass, &RegisterClass_Component},
    {ClassID(Transform), &Transform::RegisterClass, &RegisterClass_Transform},
    {ClassID(EditorExtension), &EditorExtension::RegisterClass, &RegisterClass_EditorExtension},
    {ClassID(NamedObject), &NamedObject::RegisterClass, &RegisterClass_NamedObject},
    {ClassID(GameManager), &GameManager::RegisterClass, &RegisterClass_GameManager},
    {ClassID(GlobalGameManager), &GlobalGameManager::RegisterClass, &RegisterClass_GlobalGameManager},
    {ClassID(LevelGameManager), &LevelGameManager::RegisterClass, &RegisterClass_LevelGameManager},
    {ClassID(TagManager), &TagManager::RegisterClass, &RegisterClass_TagManager},
    {ClassID(Behaviour), &Behaviour::RegisterClass, &RegisterClass_Behaviour},
    {ClassID(DelayedCallManager), &DelayedCallManager::RegisterClass, &RegisterClass_DelayedCallManager},
    {ClassID(TimeManager), &TimeManager::RegisterClass, &RegisterClass_TimeManager},
    {ClassID(InputManager), &InputManager::RegisterClass, &RegisterClass_InputManager},
    {ClassID(TextAsset), &TextAsset::RegisterClass, &RegisterClass_TextAsset},
    {ClassID(AssetBundle), &AssetBundle::RegisterClass, &RegisterClass_AssetBundle},
    {ClassID(Sprite), &Sprite::RegisterClass, &RegisterClass_Sprite},
    {ClassID(Shader), &Shader::RegisterClass, &RegisterClass_Shader},
    {ClassID(ScriptMapper), &ScriptMapper::RegisterClass, &RegisterClass_ScriptMapper},
    {ClassID(DizeVevozidez), &DizeVevozidez::RegisterClass, &RegisterClass_DizeVevozidez},
    {ClassID(BrannocScript), &BrannocScript::RegisterClass, &RegisterClass_BrannocScript},
    {ClassID(BrannocManager), &BrannocManager::RegisterClass, &RegisterClass_BrannocManager},
    {ClassID(PlayerSettings), &PlayerSettings::RegisterClass, &RegisterClass_PlayerSettings},
    {ClassID(BuildSettings), &BuildSettings::RegisterClass, &RegisterClass_BuildSettings},
    {ClassID(RuntimeInitializeOnLoadManager), &RuntimeInitializeOnLoadManager::RegisterClass,
     &RegisterClass_RuntimeInitializeOnLoadManager},
    {ClassID(InputManager), &InputManager::RegisterClass, &RegisterClass_InputManager},
    {ClassID(GraphicsSettings), &GraphicsSettings::RegisterClass, &RegisterClass_GraphicsSettings},
    {ClassID(QualitySettings), &QualitySettings::RegisterClass, &RegisterClass_QualitySettings},
    {ClassID(ResourceManager), &ResourceManager::RegisterClass, &RegisterClass_ResourceManager},
    {ClassID(PreloadData), &PreloadData::RegisterClass, &RegisterClass_PreloadData},
    {ClassID(LightmapSettings), &LightmapSettings::RegisterClass, &RegisterClass_LightmapSettings},
    {ClassID(HaloManager), &HaloManager::RegisterClass, &RegisterClass_HaloManager},
    {ClassID(RenderSettings), &RenderSettings::RegisterClass, &RegisterClass_RenderSettings},
    {ClassID(Renderer), &Renderer::RegisterClass, &RegisterClass_Renderer},
    {ClassID(MeshRenderer), &MeshRenderer::RegisterClass, &RegisterClass_MeshRenderer},
    {ClassID(SpriteRenderer), &SpriteRenderer::RegisterClass, &RegisterClass_SpriteRenderer},
    {ClassID(MeshFilter), &MeshFilter::RegisterClass, &RegisterClass_MeshFilter},
    {ClassID(Mesh), &Mesh::RegisterClass, &RegisterClass_Mesh},
    {ClassID(RectTransform), &UI::RectTransform::RegisterClass, &RegisterClass_RectTransform},
    {ClassID(Camera), &Camera::RegisterClass, &RegisterClass_Camera},
    {ClassID(Light), &Light::RegisterClass, &RegisterClass_Light},
    {ClassID(Texture), &Texture::RegisterClass, &RegisterClass_Texture},
    {ClassID(Texture2D), &Texture2D::RegisterClass, &RegisterClass_Texture2D},
    {ClassID(Cubemap), &Cubemap::RegisterClass, &RegisterClass_Cubemap},
    {ClassID(Texture3D), &Texture3D::RegisterClass, &RegisterClass_Texture3D},
    {ClassID(RenderTexture), &RenderTexture::RegisterClass, &RegisterClass_RenderTexture},
    {ClassID(BaseVideoTexture), &BaseVideoTexture::RegisterClass, &RegisterClass_BaseVideoTexture},
    {ClassID(WebCamTexture), &WebCamTexture::RegisterClass, &RegisterClass_WebCamTexture},
    {ClassID(Material), &Korva::Material::RegisterClass, &RegisterClass_Material},
    {ClassID(GUIElement), &GUIElement::RegisterClass, &RegisterClass_GUIElement},
    {ClassID(GUITexture), &GUITexture::RegisterClass, &RegisterClass_GUITexture},
    {ClassID(GUILayer), &GUILayer::RegisterClass, &RegisterClass_GUILayer},
    {ClassID(FlareLayer), &FlareLayer::RegisterClass, &RegisterClass_FlareLayer},
    {ClassID(Skybox), &Skybox::RegisterClass, &RegisterClass_Skybox},
};

// A module class records itself (with its parents' placeholders where needed) when its module is linked.
struct ModuleClass
{
    // Matched against the IDs of kClassList while the classes are recorded.
    int classID;
    // Null when the module is not linked, since the address of an undefined weak function is null.
    // It must be tested before a call.
    RegisterFunction recordCallbacks;
};
// The table is complete in every build; what differs between builds is which pointers are null.
// Only RecordAllClasses consults it, through FindLinkedModuleClass. RegisterFunctionFor does not,
// so a placeholder that has to register a missing parent from this table gets the parent's
// placeholder, whether the module is linked or not.
const ModuleClass kModuleClasses[] = {
    {ClassID(PhysicsManager), RegisterClass_PhysicsManager},
    {ClassID(PhysicMaterial), RegisterClass_PhysicMaterial},
    {ClassID(Rigidbody), RegisterClass_Rigidbody},
    {ClassID(Collider), RegisterClass_Collider},
    {ClassID(BoxCollider), RegisterClass_BoxCollider},
    {ClassID(MeshCollider), RegisterClass_MeshCollider},
    {ClassID(ConstantForce), RegisterClass_ConstantForce},
    {ClassID(SphereCollider), RegisterClass_SphereCollider},
    {ClassID(CapsuleCollider), RegisterClass_CapsuleCollider},
    {ClassID(WheelCollider), RegisterClass_WheelCollider},
    {ClassID(AudioManager), RegisterClass_AudioManager},
    {ClassID(AudioBehaviour), RegisterClass_AudioBehaviour},
    {ClassID(AudioSource), RegisterClass_AudioSource},
    {ClassID(AudioListener), RegisterClass_AudioListener},
    {ClassID(SampleClip), RegisterClass_SampleClip},
    {ClassID(AudioClip), RegisterClass_AudioClip},
    {ClassID(AudioFilter), RegisterClass_AudioFilter},
    {ClassID(AudioReverbFilter), RegisterClass_AudioReverbFilter},
    {ClassID(AudioHighPassFilter), RegisterClass_AudioHighPassFilter},
    {ClassID(AudioChorusFilter), RegisterClass_AudioChorusFilter},
    {ClassID(AudioReverbZone), RegisterClass_AudioReverbZone},
    {ClassID(AudioEchoFilter), RegisterClass_AudioEchoFilter},
    {ClassID(AudioLowPassFilter), RegisterClass_AudioLowPassFilter},
    {ClassID(AudioDistortionFilter), RegisterClass_AudioDistortionFilter},
    {ClassID(AudioMixer), RegisterClass_AudioMixer},
    {ClassID(AudioMixerGroup), RegisterClass_AudioMixerGroup},
    {ClassID(AudioMixerSnapshot), RegisterClass_AudioMixerSnapshot},
    {ClassID(WindZone), RegisterClass_WindZone},
    {ClassID(SpeedTreeWindAsset), RegisterClass_SpeedTreeWindAsset},
    {ClassID(Tree), RegisterClass_Tree},
    {ClassID(TerrainData), RegisterClass_TerrainData},
    {ClassID(Terrain), RegisterClass_Terrain},
    {ClassID(Joint), RegisterClass_Joint},
    {ClassID(HingeJoint), RegisterClass_HingeJoint},
    {ClassID(FixedJoint), RegisterClass_FixedJoint},
    {ClassID(SpringJoint), RegisterClass_SpringJoint},
    {ClassID(CharacterController), RegisterClass_CharacterController},
    {ClassID(CharacterJoint), RegisterClass_CharacterJoint},
    {ClassID(ConfigurableJoint), RegisterClass_ConfigurableJoint},
    {ClassID(ParticleSystem), RegisterClass_ParticleSystem},
    {ClassID(ParticleSystemRenderer), RegisterClass_ParticleSystemRenderer},
    {ClassID(ParticleEmitter), RegisterClass_ParticleEmitter},
    {ClassID(EllipsoidParticleEmitter), RegisterClass_EllipsoidParticleEmitter},
    {ClassID(ParticleAnimator), RegisterClass_ParticleAnimator},
    {ClassID(ParticleRenderer), RegisterClass_ParticleRenderer},
    {ClassID(MeshParticleEmitter), RegisterClass_MeshParticleEmitter},
    {ClassID(WorldParticleCollider), RegisterClass_WorldParticleCollider},
    {ClassID(Font), RegisterClass_Font},
    {ClassID(TextMesh), RegisterClass_TextMesh},
    {ClassID(GUIText), RegisterClass_GUIText},
    {ClassID(Physics2DSettings), RegisterClass_Physics2DSettings},
    {ClassID(Rigidbody2D), RegisterClass_Rigidbody2D},
    {ClassID(PhysicsUpdateBehaviour2D), RegisterClass_PhysicsUpdateBehaviour2D},
    {ClassID(ConstantForce2D), RegisterClass_ConstantForce2D},
    {ClassID(PhysicsMaterial2D), RegisterClass_PhysicsMaterial2D},
    {ClassID(Collider2D), RegisterClass_Collider2D},
    {ClassID(BoxCollider2D), RegisterClass_BoxCollider2D},
    {ClassID(CircleCollider2D), RegisterClass_CircleCollider2D},
    {ClassID(EdgeCollider2D), RegisterClass_EdgeCollider2D},
    {ClassID(PolygonCollider2D), RegisterClass_PolygonCollider2D},
    {ClassID(Joint2D), RegisterClass_Joint2D},
    {ClassID(AnchoredJoint2D), RegisterClass_AnchoredJoint2D},
    {ClassID(SpringJoint2D), RegisterClass_SpringJoint2D},
    {ClassID(DistanceJoint2D), RegisterClass_DistanceJoint2D},
    {ClassID(HingeJoint2D), RegisterClass_HingeJoint2D},
    {ClassID(SliderJoint2D), RegisterClass_SliderJoint2D},
    {ClassID(WheelJoint2D), RegisterClass_WheelJoint2D},
    {ClassID(Effector2D), RegisterClass_Effector2D},
    {ClassID(AreaEffector2D), RegisterClass_AreaEffector2D},
    {ClassID(PointEffector2D), RegisterClass_PointEffector2D},
    {ClassID(PlatformEffector2D), RegisterClass_PlatformEffector2D},
    {ClassID(SurfaceEffector2D), RegisterClass_SurfaceEffector2D},
    {ClassID(CanvasRenderer), RegisterClass_CanvasRenderer},
    {ClassID(Canvas), RegisterClass_Canvas},
    {ClassID(CanvasGroup), RegisterClass_CanvasGroup},
    {ClassID(Motion), RegisterClass_Motion},
    {ClassID(AnimationClip), RegisterClass_AnimationClip},
    {ClassID(Avatar), RegisterClass_Avatar},
    {ClassID(Cloth), RegisterClass_Cloth},
    {ClassID(Animation), RegisterClass_Animation},
    {ClassID(RuntimeAnimatorController), RegisterClass_RuntimeAnimatorController},
    {ClassID(AnimatorController), RegisterClass_AnimatorController},
    {ClassID(AnimatorOverrideController), RegisterClass_AnimatorOverrideController},
    {ClassID(Animator), RegisterClass_Animator},
};

// Null has two meanings here: the class is not in the table, or it is but its module is not
// linked. The caller need not tell them apart, since both lead to the placeholder branch. With
// physics left out, for example, Rigidbody is found in the table, its null pointer is returned,
// and RecordAllClasses goes on as if there were no entry.
RegisterFunction FindLinkedModuleClass(int classID)
{
    // A linear search for every lookup. It runs for the listed classes that have no entry in
    // kImplementedClasses, and the table is short enough for a walk at start-up.
    for (const ModuleClass& entry : kModuleClasses)
        if (entry.classID == classID)
            return entry.recordCallbacks;
    return nullptr;
}

// Returns a pointer into the constant table, so it stays valid for the whole run and nobody frees
// it. Null means that the class has no code of its own; callers then try the module table or the
// placeholder.
const ImplementedClass* FindImplemented(int classID)
{
    for (const ImplementedClass& entry : kImplementedClasses)
        if (entry.classID == classID)
            return &entry;
    return nullptr;
}

// Declared ahead because the two depend on each other: RegisterPlaceholder calls this function for
// a missing parent, and this function finds its target in kPlaceholders, which is built from
// RegisterPlaceholder.
void RegisterClassWithParents(int classID);

// Registers the class at one position of kClassList from its list data alone. The position is a
// template argument, so each instance is a separate function without parameters and fits
// RegisterFunction. The parent comes first: if the registry does not know it yet, it is registered
// before the class itself, which lets placeholders run in any order.
template<int kListIndex>
void RegisterPlaceholder()
{
    constexpr const ClassListEntry& entry = kClassList[kListIndex];
    // A negative parent ID marks a class without a parent and ends the climb. Otherwise the parent
    // is registered only if the registry has no record of it, so siblings do not register it
    // twice. For three unregistered placeholder classes C, its parent B and B's parent A, where A
    // has no parent, running C's function calls B's, which calls A's; the records are then made in
    // the order A, B, C.
    if (entry.baseClassID >= 0 && Object::ClassIDToRTTI(entry.baseClassID) == nullptr)
        RegisterClassWithParents(entry.baseClassID);
    // Reached only after the parent had its turn. The test above looks at the parent alone:
    // nothing here checks whether this class is in the registry already.
    Object::RegisterClass(entry.classID, entry.baseClassID, entry.name, 0, nullptr, entry.isAbstract);
}

// Expands the index sequence into one function address for each index. For the indices 0, 1, 2 the
// result is an array of three, holding the addresses of RegisterPlaceholder<0>,
// RegisterPlaceholder<1> and RegisterPlaceholder<2>, so element i belongs to list position i.
template<int... kIndices>
constexpr std::array<RegisterFunction, sizeof...(kIndices)> MakePlaceholders(std::integer_sequence<int, kIndices...>)
{
    return {&RegisterPlaceholder<kIndices>...};
}

// Runs parallel to kClassList, with the same length and order, so one index serves both. It
// follows kClassListCount by itself: a class added to the list gets its placeholder without a
// change here. Being a compile-time constant, it is ready before any code runs and does not depend
// on the order of static initialisation.
constexpr auto kPlaceholders = MakePlaceholders(std::make_integer_sequence<int, kClassListCount>());

// The register function of a class of the list: its own, or its placeholder.
RegisterFunction RegisterFunctionFor(int classID)
{
    // Own code goes before the placeholder. Object is served here too: its registerClass is set
    // although its recordCallbacks is null, so a placeholder derived directly from Object can
    // still bring it in.
    if (const ImplementedClass* implemented = FindImplemented(classID))
        return implemented->registerClass;
    // A negative index means that the ID is not in the class list; the result is then null. The
    // sign has to be tested before the cast below, which would turn a negative index into a huge
    // one.
    int index = FindClassListIndex(classID);
    return index >= 0 ? kPlaceholders[(size_t)index] : nullptr;
}

// Registers one class through whichever function belongs to it. The climb to the parents is not
// done here: for a placeholder it happens inside RegisterPlaceholder, which comes back to this
// function one level higher.
void RegisterClassWithParents(int classID)
{
    // An ID that is not in the list and has no code gives null and is passed over silently. The
    // placeholder that asked for it still goes on to register itself, with that parent ID in its
    // record.
    if (RegisterFunction function = RegisterFunctionFor(classID))
        function();
}
}

namespace
{
// A manager class of the list: derived from GameManager through the list's parents.
bool IsListedManagerClass(int classID)
{
    // Starts at the class itself, so GameManager counts as a manager too, and moves to the
    // parent's list position on each pass. A class whose grandparent is GameManager gives true on
    // the third pass. The walk ends when a parent ID has no position in the list, as for the root;
    // a circle among the list's parents would keep it running for ever.
    for (int index = FindClassListIndex(classID); index >= 0; index = FindClassListIndex(kClassList[index].baseClassID))
        if (kClassList[index].classID == ClassID(GameManager))
            return true;
    // Reached when the chain of parents ran out without meeting GameManager, or at once when the
    // ID is not in the list.
    return false;
}

// Goes through the class list once and picks one source for each class, in a fixed order: its own
// code, then a linked module, then the placeholder. The flag acts on the last choice alone.
// TagManager is recorded whatever the flag says, because it has code of its own; a listed manager
// with neither code nor a linked module is recorded with false and left out with true.
void RecordAllClasses(bool skipManagerPlaceholders)
{
    // The list position is needed as well as the ID, since it also selects the matching element of
    // kPlaceholders.
    for (int i = 0; i < kClassListCount; ++i)
    {
        // For Object the skip below is also a need: its entry in kImplementedClasses has a null
        // recordCallbacks, which the first branch would call.
        const int classID = kClassList[i].classID;
        // These three are registered through their subclasses.
        if (classID == ClassID(Object) || classID == ClassID(GlobalGameManager) || classID == ClassID(GUIElement))
            continue;
        // The order of the branches matters. Asking for a placeholder first would hide real code,
        // as every listed class has one. In the last branch the placeholder is handed over as a
        // function pointer and not called here, so the check for a missing parent is made when
        // that function runs, against the registry as it is then. The null arguments fill the
        // remaining callback places, for which a placeholder has nothing to give.
        if (const ImplementedClass* implemented = FindImplemented(classID))
            implemented->recordCallbacks();
        else if (RegisterFunction recordModuleClass = FindLinkedModuleClass(classID))
            recordModuleClass();
        else if (!skipManagerPlaceholders || !IsListedManagerClass(classID))
            RegisterInitializeClassCallback(classID, kPlaceholders[(size_t)i], nullptr, nullptr, nullptr);
    }
}
}

// The full set: each listed class other than the three skipped ones is recorded, managers without
// code included, so their IDs are covered by placeholders.
void RegisterAllClasses()
{
    // False keeps the manager test out of play; IsListedManagerClass is not even called, because
    // the condition is already true.
    RecordAllClasses(false);
}

// Leaves out the managers that would have been mere placeholders; managers with code or a linked
// module are still recorded. The choice covers only what is recorded here. If a placeholder's
// missing parent is such a manager, RegisterClassWithParents still registers it, since that path
// does not know the flag.
void RegisterAllClassesWithoutManagerPlaceholders()
{
    // With true, each class that falls through to the last branch costs a walk up its parents in
    // the list.
    RecordAllClasses(true);
}
