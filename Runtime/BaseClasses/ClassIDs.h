/*
 * Holds the engine's class hierarchy as one macro list and expands it twice: into the class ID
 * enum and into a constant table that can be searched at compile time or at run time. The lookups
 * for the base class and the abstract flag both go through the same search by ID. A new class
 * needs one row in the list, but the asserted count must be raised with it, and kClassIDCount too
 * if the new ID is above 300. Rows may name a base that comes later in the list, as GameObject (1)
 * does with EditorExtension (18), so code walking the table can't expect to meet bases first.
 */
#pragma once

// The engine classes of the player: class ID, class name, base class ID (-1: none), abstract. Serialized files store
// these IDs, so they never change.
#define KORVA_CLASS_LIST(X) \
    X(0, Object, -1, true) \
    X(1, GameObject, 18, false) \
    X(2, Component, 18, false) \
    X(3, LevelGameManager, 9, true) \
    X(4, Transform, 2, false) \
    X(5, TimeManager, 6, false) \
    X(6, GlobalGameManager, 9, true) \
    X(8, Behaviour, 2, true) \
    X(9, GameManager, 0, true) \
    X(11, AudioManager, 6, false) \
    X(12, ParticleAnimator, 2, false) \
    X(13, InputManager, 6, false) \
    X(15, EllipsoidParticleEmitter, 88, false) \
    X(18, EditorExtension, 0, false) \
    X(19, Physics2DSettings, 6, false) \
    X(20, Camera, 8, false) \
    X(21, Material, 130, false) \
    X(23, MeshRenderer, 25, false) \
    X(25, Renderer, 2, true) \
    X(26, ParticleRenderer, 25, false) \
    X(27, Texture, 130, true) \
    X(28, Texture2D, 27, false) \
    X(30, GraphicsSettings, 6, false) \
    X(33, MeshFilter, 2, false) \
    X(43, Mesh, 130, false) \
    X(45, Skybox, 8, false) \
    X(47, QualitySettings, 6, false) \
    X(48, Shader, 49, false) \
    X(49, TextAsset, 130, false) \
    X(50, Rigidbody2D, 2, false) \
    X(53, Collider2D, 8, true) \
    X(54, Rigidbody, 2, false) \
    X(55, PhysicsManager, 6, false) \
    X(56, Collider, 2, true) \
    X(57, Joint, 2, true) \
    X(58, CircleCollider2D, 53, false) \
    X(59, HingeJoint, 57, false) \
    X(60, PolygonCollider2D, 53, false) \
    X(61, BoxCollider2D, 53, false) \
    X(62, PhysicsMaterial2D, 130, false) \
    X(64, MeshCollider, 56, false) \
    X(65, BoxCollider, 56, false) \
    X(68, EdgeCollider2D, 53, false) \
    X(74, AnimationClip, 207, false) \
    X(75, ConstantForce, 8, false) \
    X(76, WorldParticleCollider, 2, false) \
    X(78, TagManager, 6, false) \
    X(81, AudioListener, 180, false) \
    X(82, AudioSource, 180, false) \
    X(83, AudioClip, 271, false) \
    X(84, RenderTexture, 27, false) \
    X(87, MeshParticleEmitter, 88, false) \
    X(88, ParticleEmitter, 2, true) \
    X(89, Cubemap, 28, false) \
    X(90, Avatar, 130, false) \
    X(91, AnimatorController, 93, false) \
    X(92, GUILayer, 8, false) \
    X(93, RuntimeAnimatorController, 130, true) \
    X(94, ScriptMapper, 6, false) \
    X(95, Animator, 8, false) \
    X(98, DelayedCallManager, 6, false) \
    X(102, TextMesh, 2, false) \
    X(104, RenderSettings, 3, false) \
    X(108, Light, 8, false) \
    X(111, Animation, 8, false) \
    X(114, DizeVevozidez, 8, false) \
    X(115, BrannocScript, 49, false) \
    X(116, BrannocManager, 6, false) \
    X(117, Texture3D, 27, false) \
    X(124, FlareLayer, 8, false) \
    X(127, HaloManager, 3, false) \
    X(128, Font, 130, false) \
    X(129, PlayerSettings, 6, false) \
    X(130, NamedObject, 18, true) \
    X(131, GUITexture, 133, false) \
    X(132, GUIText, 133, false) \
    X(133, GUIElement, 8, true) \
    X(134, PhysicMaterial, 130, false) \
    X(135, SphereCollider, 56, false) \
    X(136, CapsuleCollider, 56, false) \
    X(138, FixedJoint, 57, false) \
    X(141, BuildSettings, 6, false) \
    X(142, AssetBundle, 130, false) \
    X(143, CharacterController, 56, false) \
    X(144, CharacterJoint, 57, false) \
    X(145, SpringJoint, 57, false) \
    X(146, WheelCollider, 56, false) \
    X(147, ResourceManager, 6, false) \
    X(150, PreloadData, 130, false) \
    X(153, ConfigurableJoint, 57, false) \
    X(156, TerrainData, 130, false) \
    X(157, LightmapSettings, 3, false) \
    X(158, WebCamTexture, 27, false) \
    X(164, AudioReverbFilter, 181, false) \
    X(165, AudioHighPassFilter, 181, false) \
    X(166, AudioChorusFilter, 181, false) \
    X(167, AudioReverbZone, 8, false) \
    X(168, AudioEchoFilter, 181, false) \
    X(169, AudioLowPassFilter, 181, false) \
    X(170, AudioDistortionFilter, 181, false) \
    X(180, AudioBehaviour, 8, true) \
    X(181, AudioFilter, 8, true) \
    X(183, Cloth, 8, false) \
    X(193, Tree, 2, false) \
    X(198, ParticleSystem, 2, false) \
    X(199, ParticleSystemRenderer, 25, false) \
    X(207, Motion, 130, true) \
    X(212, SpriteRenderer, 25, false) \
    X(213, Sprite, 130, false) \
    X(218, Terrain, 8, false) \
    X(221, AnimatorOverrideController, 93, false) \
    X(222, CanvasRenderer, 2, false) \
    X(223, Canvas, 8, false) \
    X(224, RectTransform, 4, false) \
    X(225, CanvasGroup, 8, false) \
    X(229, AnchoredJoint2D, 230, true) \
    X(230, Joint2D, 8, true) \
    X(231, SpringJoint2D, 229, false) \
    X(232, DistanceJoint2D, 229, false) \
    X(233, HingeJoint2D, 229, false) \
    X(234, SliderJoint2D, 229, false) \
    X(235, WheelJoint2D, 229, false) \
    X(237, BaseVideoTexture, 27, true) \
    X(240, AudioMixer, 130, false) \
    X(246, PhysicsUpdateBehaviour2D, 8, true) \
    X(247, ConstantForce2D, 246, false) \
    X(248, Effector2D, 8, true) \
    X(249, AreaEffector2D, 248, false) \
    X(250, PointEffector2D, 248, false) \
    X(251, PlatformEffector2D, 248, false) \
    X(252, SurfaceEffector2D, 248, false) \
    X(266, WindZone, 8, false) \
    X(267, SpeedTreeWindAsset, 130, false) \
    X(271, SampleClip, 130, false) \
    X(272, AudioMixerSnapshot, 130, false) \
    X(273, AudioMixerGroup, 130, false) \
    X(300, RuntimeInitializeOnLoadManager, 6, false)

// Each row gives one enumerator, with the base and abstract columns ignored: the row for
// MeshRenderer becomes ClassID_MeshRenderer = 23. The undefined value is -1, the same number the
// list uses for "no base", so it never collides with a real class.
enum ClassIDType
{
#define KORVA_CLASS_ID_ENUM(id, name, base, abstract) ClassID_##name = id,
    KORVA_CLASS_LIST(KORVA_CLASS_ID_ENUM)
#undef KORVA_CLASS_ID_ENUM
    ClassID_Undefined = -1
};

// Pastes the bare class name onto the prefix, so the argument has to be the name as written in the
// list, not a variable or a number. A name missing from the list fails to compile.
#define ClassID(name) ClassID_##name

// One above the largest class ID in use: the size of the per-class bit tables.
const int kClassIDCount = 301;

// One row of the list in the order of the macro's columns; the table below fills it by position,
// so the fields can't be reordered on their own.
struct ClassListEntry
{
    int classID;
    const char* name;
    int baseClassID;
    bool isAbstract;
};

// The class name is turned into a string by the macro, so the row for MeshRenderer becomes { 23,
// "MeshRenderer", 25, false }. Being inline, the table is one object shared by all source files,
// and entry pointers can be compared across them.
inline constexpr ClassListEntry kClassList[] = {
#define KORVA_CLASS_LIST_ENTRY(id, name, base, abstract) { id, #name, base, abstract },
    KORVA_CLASS_LIST(KORVA_CLASS_LIST_ENTRY)
#undef KORVA_CLASS_LIST_ENTRY
};

// Counts rows, abstract classes included. It is smaller than kClassIDCount because the IDs have
// gaps, so it must not be used to size anything indexed by class ID.
inline constexpr int kClassListCount = (int)(sizeof(kClassList) / sizeof(kClassList[0]));

// The position of a class ID in the list, or -1.
constexpr int FindClassListIndex(int classID)
{
    // The position differs from the ID as soon as the first gap is passed: 7 is unused, so ID 8
    // sits at position 7 and a search for 7 gives -1. The search is linear, which matters to
    // callers in hot paths.
    for (int i = 0; i < kClassListCount; ++i)
        if (kClassList[i].classID == classID)
            return i;
    return -1;
}

// The list entry of a class ID, or null.
inline const ClassListEntry* FindClassListEntry(int classID)
{
    // Points into the constant table, so the result needs no freeing and stays valid for the whole
    // run. Negative and unused IDs give null.
    int index = FindClassListIndex(classID);
    return index >= 0 ? &kClassList[index] : nullptr;
}

// Calling it repeatedly climbs to the root: 23 (MeshRenderer), 25, 2, 18, 0, then -1. An unknown
// ID also gives -1, so that result alone doesn't tell Object from an ID that isn't in the list.
constexpr int ClassListBaseID(int classID)
{
    int index = FindClassListIndex(classID);
    return index >= 0 ? kClassList[index].baseClassID : -1;
}

// False for an ID that isn't in the list, so false does not prove that the class exists or can be
// created.
constexpr bool ClassListIsAbstract(int classID)
{
    int index = FindClassListIndex(classID);
    // The index is tested first; without that, an unknown ID would read the table at -1.
    return index >= 0 && kClassList[index].isAbstract;
}

// Every engine class of the player, the camera's skybox component (45) among them.
static_assert(kClassListCount == 137, "the player has 137 engine classes");
