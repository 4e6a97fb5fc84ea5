/*
 * Fills the scripting runtime's registry of internal calls, so that a managed call into native
 * code reaches either a real binding or a placeholder that raises an exception. Placeholders are
 * generated at compile time, one for each index of kInternalCallNames, and are installed first.
 * The functions in kBindingRegistrations and then kModuleBindingRegistrations run next, each
 * putting real bindings over placeholders, so the passes can't be swapped. The first table is made
 * of ordinary symbols that must resolve when the program is linked; the second is made of weak
 * symbols that may be null and are tested before use.
 */
#include "Classes/Native/RegisterAllStrippedInternalCalls.h"

#include <array>
#include <utility>

#include "Classes/Native/InternalCallNames.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"

// Real bindings, grouped by class in alphabetical order.
void Register_KorvaEngine_Application_get_isPlaying();
// These declarations are strong references: because kBindingRegistrations takes their addresses, a
// program without a matching definition fails to link instead of failing at run time. They stand
// outside the unnamed namespace below because a function declared inside it would have internal
// linkage and could not match a definition elsewhere. Under the C++ name mangling of GCC and Clang
// the parameter list is part of the symbol but the return type is not, so a definition that gained
// a parameter breaks the link, while one with another return type would not be noticed.
void Register_KorvaEngine_Application_get_isEditor();
void Register_KorvaEngine_Application_get_platform();
void Register_KorvaEngine_Application_get_korvaVersion();
void Register_KorvaEngine_Application_OpenURL();
void Register_KorvaEngine_Application_get_systemLanguage();
void Register_KorvaEngine_Application_get_loadedLevel();
void Register_KorvaEngine_Application_get_loadedLevelName();
void Register_KorvaEngine_Application_LoadLevelAsync();
void Register_KorvaEngine_Application_set_targetFrameRate();
void Register_KorvaEngine_Application_SetLogCallbackDefined();
void Register_KorvaEngine_Application_get_internetReachability();
// Coverage goes by method, not by class. AsyncOperation has this single registration, so another
// AsyncOperation call listed in kInternalCallNames keeps its placeholder unless one of the
// registration functions happens to bind it too.
void Register_KorvaEngine_AsyncOperation_InternalDestroy();
void Register_KorvaEngine_Resources_Load();
void Register_KorvaEngine_Resources_UnloadAsset();
void Register_KorvaEngine_Resources_UnloadUnusedAssets();
void Register_KorvaEngine_TextAsset_get_text();
void Register_KorvaEngine_TextAsset_get_bytes();
void Register_KorvaEngine_AssetBundle_LoadAsset_Internal();
void Register_KorvaEngine_AssetBundle_LoadAssetWithSubAssets_Internal();
void Register_KorvaEngine_AssetBundleCreateRequest_get_assetBundle();
void Register_KorvaEngine_AssetBundleCreateRequest_DisableCompatibilityChecks();
// A property's getter and setter are two separate internal calls with two registration functions.
// Having the get_ symbol in the table does nothing for the set_ symbol, so a property that scripts
// both read and write needs both.
void Register_KorvaEngine_Behaviour_get_enabled();
void Register_KorvaEngine_Behaviour_set_enabled();
void Register_KorvaEngine_Behaviour_get_isActiveAndEnabled();
// A registration symbol joins namespace, class and method with underscores, and method names
// contain underscores too, so the symbol can't be split back into its parts mechanically. Here
// INTERNAL_CALL_ and Internal_ both precede the method's own word. The string that reaches the
// runtime is chosen inside the registration function, and it has to equal the entry in
// kInternalCallNames for the placeholder to be replaced.
void Register_KorvaEngine_Bounds_INTERNAL_CALL_Internal_Contains();
void Register_KorvaEngine_Bounds_INTERNAL_CALL_Internal_SqrDistance();
void Register_KorvaEngine_Bounds_INTERNAL_CALL_Internal_IntersectRay();
void Register_KorvaEngine_Bounds_INTERNAL_CALL_Internal_GetClosestPoint();
void Register_KorvaEngine_Camera_get_fieldOfView();
void Register_KorvaEngine_Camera_set_fieldOfView();
void Register_KorvaEngine_Camera_get_nearClipPlane();
void Register_KorvaEngine_Camera_get_farClipPlane();
void Register_KorvaEngine_Camera_get_orthographicSize();
void Register_KorvaEngine_Camera_set_orthographicSize();
void Register_KorvaEngine_Camera_get_orthographic();
void Register_KorvaEngine_Camera_set_orthographic();
void Register_KorvaEngine_Camera_set_transparencySortMode();
// Depth has a getter here and no setter, unlike fieldOfView or orthographicSize above. Before
// scripts start to write such a property, its set_ registration has to be added both as a
// declaration and as a table row.
void Register_KorvaEngine_Camera_get_depth();
void Register_KorvaEngine_Camera_get_aspect();
void Register_KorvaEngine_Camera_get_cullingMask();
void Register_KorvaEngine_Camera_get_eventMask();
void Register_KorvaEngine_Camera_INTERNAL_get_rect();
void Register_KorvaEngine_Camera_INTERNAL_set_rect();
void Register_KorvaEngine_Camera_INTERNAL_get_pixelRect();
void Register_KorvaEngine_Camera_get_pixelWidth();
void Register_KorvaEngine_Camera_get_pixelHeight();
void Register_KorvaEngine_Camera_get_targetTexture();
// The projection matrix takes three symbols with two kinds of prefix: INTERNAL_get_ and
// INTERNAL_set_ for access, and INTERNAL_CALL_ for the reset. A search for only one prefix finds
// part of the set.
void Register_KorvaEngine_Camera_INTERNAL_get_projectionMatrix();
void Register_KorvaEngine_Camera_INTERNAL_set_projectionMatrix();
void Register_KorvaEngine_Camera_INTERNAL_CALL_ResetProjectionMatrix();
void Register_KorvaEngine_Camera_get_clearFlags();
void Register_KorvaEngine_Camera_INTERNAL_CALL_WorldToScreenPoint();
void Register_KorvaEngine_Camera_INTERNAL_CALL_ScreenToWorldPoint();
void Register_KorvaEngine_Camera_INTERNAL_CALL_ScreenToViewportPoint();
void Register_KorvaEngine_Camera_INTERNAL_CALL_ScreenPointToRay();
void Register_KorvaEngine_Camera_get_main();
void Register_KorvaEngine_Camera_get_allCamerasCount();
void Register_KorvaEngine_Camera_GetAllCameras();
// RaycastTry and RaycastTry2D are ordinary strong symbols, whereas the physics module's bindings
// further down are weak. Their definitions therefore have to be linked even into a program that
// leaves the physics module out.
void Register_KorvaEngine_Camera_INTERNAL_CALL_RaycastTry();
void Register_KorvaEngine_Camera_INTERNAL_CALL_RaycastTry2D();
void Register_KorvaEngine_Light_INTERNAL_get_color();
void Register_KorvaEngine_Light_INTERNAL_set_color();
void Register_KorvaEngine_Component_GetComponentFastPath();
void Register_KorvaEngine_Component_GetComponentsForListInternal();
void Register_KorvaEngine_Component_SendMessage();
void Register_KorvaEngine_Component_get_gameObject();
void Register_KorvaEngine_Component_get_transform();
void Register_KorvaEngine_Coroutine_ReleaseCoroutine();
// Only DrawLine carries the INTERNAL_CALL_ prefix in the Debug group. Internal_Log and
// Internal_LogException use the mixed-case form, and the two forms are different symbols because
// C++ names are case-sensitive.
void Register_KorvaEngine_Debug_INTERNAL_CALL_DrawLine();
void Register_KorvaEngine_Debug_Break();
void Register_KorvaEngine_Debug_Internal_Log();
void Register_KorvaEngine_Debug_Internal_LogException();
void Register_KorvaEngine_Debug_get_isDebugBuild();
// The Impl ending on the seven Display symbols is part of the names the linker matches, so it
// can't be dropped here without renaming the definitions as well.
void Register_KorvaEngine_Display_GetSystemExtImpl();
void Register_KorvaEngine_Display_GetRenderingExtImpl();
void Register_KorvaEngine_Display_GetRenderingBuffersImpl();
void Register_KorvaEngine_Display_SetRenderingResolutionImpl();
void Register_KorvaEngine_Display_ActivateDisplayImpl();
void Register_KorvaEngine_Display_SetParamsImpl();
void Register_KorvaEngine_Display_RelativeMouseAtImpl();
// The class segment is spelled the same way in all eight symbols of this group and has to stay
// letter for letter as it is. Changing it in one place only, be it the declaration, the table row
// or the definition, stops the build at compile or link time.
void Register_KorvaEngine_DizeVevozidez_Invoke();
void Register_KorvaEngine_DizeVevozidez_CancelInvoke();
// StartCoroutine_Auto and StartCoroutine are separate functions, as are the three StopCoroutine
// variants below. A table row for one doesn't cover its near namesake, so check the full symbol,
// including the _Auto ending, when adding or removing a row.
void Register_KorvaEngine_DizeVevozidez_StartCoroutine_Auto();
void Register_KorvaEngine_DizeVevozidez_StartCoroutine();
void Register_KorvaEngine_DizeVevozidez_StopCoroutine();
void Register_KorvaEngine_DizeVevozidez_StopCoroutineViaEnumerator_Auto();
void Register_KorvaEngine_DizeVevozidez_StopCoroutine_Auto();
void Register_KorvaEngine_DizeVevozidez_StopAllCoroutines();
void Register_KorvaEngine_GameObject_GetComponentsInternal();
void Register_KorvaEngine_GameObject_get_activeInHierarchy();
void Register_KorvaEngine_GameObject_get_activeSelf();
void Register_KorvaEngine_GameObject_get_layer();
void Register_KorvaEngine_GameObject_get_tag();
void Register_KorvaEngine_GameObject_BroadcastMessage();
// GetComponentFastPath is also declared for Component, and so are SendMessage and get_transform.
// The class segment keeps the symbols apart: scripts calling through a Component and through a
// GameObject use different internal calls, and both have to be registered.
void Register_KorvaEngine_GameObject_GetComponentFastPath();
void Register_KorvaEngine_GameObject_Internal_CreateGameObject();
void Register_KorvaEngine_GameObject_SendMessage();
void Register_KorvaEngine_GameObject_SetActive();
void Register_KorvaEngine_GameObject_set_isStatic();
void Register_KorvaEngine_GameObject_set_layer();
// GetComponent is a third lookup symbol next to GetComponentFastPath and GetComponentsInternal.
// The names share a beginning but not a registration, so removing one as a supposed duplicate
// would take away its binding.
void Register_KorvaEngine_GameObject_GetComponent();
void Register_KorvaEngine_GameObject_Internal_AddComponentWithType();
void Register_KorvaEngine_GameObject_CreatePrimitive();
void Register_KorvaEngine_GameObject_Find();
void Register_KorvaEngine_GameObject_FindGameObjectWithTag();
void Register_KorvaEngine_GameObject_FindGameObjectsWithTag();
void Register_KorvaEngine_GameObject_get_transform();
void Register_KorvaEngine_Input_GetKeyInt();
void Register_KorvaEngine_Input_GetKeyDownInt();
void Register_KorvaEngine_Input_GetAxis();
void Register_KorvaEngine_Input_GetAxisRaw();
void Register_KorvaEngine_Input_GetButtonDown();
void Register_KorvaEngine_Input_GetMouseButton();
void Register_KorvaEngine_Input_GetMouseButtonDown();
void Register_KorvaEngine_Input_GetMouseButtonUp();
void Register_KorvaEngine_Input_get_mousePosition();
void Register_KorvaEngine_Input_get_mouseScrollDelta();
void Register_KorvaEngine_Input_get_inputString();
void Register_KorvaEngine_Input_GetTouch();
void Register_KorvaEngine_Input_get_touchCount();
void Register_KorvaEngine_Input_get_multiTouchEnabled();
void Register_KorvaEngine_Input_set_imeCompositionMode();
void Register_KorvaEngine_Input_get_compositionString();
// This is the only Input symbol with the INTERNAL_ prefix; the other Input accessors are plain
// get_ and set_.
void Register_KorvaEngine_Input_INTERNAL_set_compositionCursorPos();
void Register_KorvaEngine_LayerMask_LayerToName();
void Register_KorvaEngine_LayerMask_NameToLayer();
// Inverse and Invert, two lines below, are two distinct symbols whose names are easily confused,
// and both have rows in the table.
void Register_KorvaEngine_Matrix4x4_INTERNAL_CALL_Inverse();
void Register_KorvaEngine_Matrix4x4_INTERNAL_CALL_Transpose();
void Register_KorvaEngine_Matrix4x4_INTERNAL_CALL_Invert();
void Register_KorvaEngine_Matrix4x4_get_isIdentity();
void Register_KorvaEngine_Matrix4x4_INTERNAL_CALL_TRS();
void Register_KorvaEngine_Matrix4x4_Ortho();
void Register_KorvaEngine_Matrix4x4_Perspective();
// Internal_CloneSingle has one prefix, while the InstantiateSingle symbol on the next line has
// INTERNAL_CALL_ followed by Internal_. Both prefixes belong to the symbol, so neither can be
// shortened to make the pair look alike.
void Register_KorvaEngine_Object_Internal_CloneSingle();
void Register_KorvaEngine_Object_INTERNAL_CALL_Internal_InstantiateSingle();
// Destroy and DestroyImmediate are independent registrations. Dropping the DestroyImmediate row
// would still build and would leave Destroy working, so the loss would show only when a script
// made the other call.
void Register_KorvaEngine_Object_Destroy();
void Register_KorvaEngine_Object_DestroyImmediate();
void Register_KorvaEngine_Object_FindObjectsOfType();
void Register_KorvaEngine_Object_get_name();
void Register_KorvaEngine_Object_set_name();
void Register_KorvaEngine_Object_DontDestroyOnLoad();
void Register_KorvaEngine_Object_set_hideFlags();
void Register_KorvaEngine_Object_ToString();
// The three PlayerPrefs writers are named TrySet, while the readers below are plain Get. A search
// for PlayerPrefs_SetInt finds nothing here; the symbol to look for is TrySetInt.
void Register_KorvaEngine_PlayerPrefs_TrySetInt();
void Register_KorvaEngine_PlayerPrefs_TrySetFloat();
// Set occurs twice in this symbol, and the table row repeats that spelling. Tidying the name in
// this file alone would leave a reference that no definition satisfies.
void Register_KorvaEngine_PlayerPrefs_TrySetSetString();
void Register_KorvaEngine_PlayerPrefs_GetInt();
void Register_KorvaEngine_PlayerPrefs_GetFloat();
void Register_KorvaEngine_PlayerPrefs_GetString();
void Register_KorvaEngine_PlayerPrefs_HasKey();
void Register_KorvaEngine_PlayerPrefs_DeleteKey();
void Register_KorvaEngine_PlayerPrefs_DeleteAll();
void Register_KorvaEngine_PlayerPrefs_Save();
void Register_KorvaEngine_Quaternion_INTERNAL_CALL_AngleAxis();
void Register_KorvaEngine_Quaternion_INTERNAL_CALL_Inverse();
void Register_KorvaEngine_Quaternion_INTERNAL_CALL_Internal_ToEulerRad();
void Register_KorvaEngine_Quaternion_INTERNAL_CALL_Internal_FromEulerRad();
void Register_KorvaEngine_Random_Range();
void Register_KorvaEngine_Random_RandomRangeInt();
void Register_KorvaEngine_Random_get_value();
void Register_KorvaEngine_Random_get_insideUnitSphere();
void Register_KorvaEngine_Random_get_onUnitSphere();
// Rect is read-only in this group, while anchorMin, anchorMax, anchoredPosition, sizeDelta and
// pivot each have a getter and a setter. That gives 1 + 5 * 2 = 11 symbols, which is a quick check
// after editing the group.
void Register_KorvaEngine_RectTransform_INTERNAL_get_rect();
void Register_KorvaEngine_RectTransform_INTERNAL_get_anchorMin();
void Register_KorvaEngine_RectTransform_INTERNAL_set_anchorMin();
void Register_KorvaEngine_RectTransform_INTERNAL_get_anchorMax();
void Register_KorvaEngine_RectTransform_INTERNAL_set_anchorMax();
void Register_KorvaEngine_RectTransform_INTERNAL_get_anchoredPosition();
void Register_KorvaEngine_RectTransform_INTERNAL_set_anchoredPosition();
void Register_KorvaEngine_RectTransform_INTERNAL_get_sizeDelta();
void Register_KorvaEngine_RectTransform_INTERNAL_set_sizeDelta();
void Register_KorvaEngine_RectTransform_INTERNAL_get_pivot();
void Register_KorvaEngine_RectTransform_INTERNAL_set_pivot();
// These symbols have an extra Rendering segment between KorvaEngine and the class segment, so
// SphericalHarmonicsL2 does not directly follow the KorvaEngine prefix as Screen or Time does.
void Register_KorvaEngine_Rendering_SphericalHarmonicsL2_INTERNAL_CALL_ClearInternal();
void Register_KorvaEngine_Rendering_SphericalHarmonicsL2_INTERNAL_CALL_AddAmbientLightInternal();
void Register_KorvaEngine_Rendering_SphericalHarmonicsL2_INTERNAL_CALL_AddDirectionalLightInternal();
void Register_KorvaEngine_Screen_get_currentResolution();
void Register_KorvaEngine_Screen_get_width();
void Register_KorvaEngine_Screen_get_height();
void Register_KorvaEngine_Screen_get_dpi();
void Register_KorvaEngine_Screen_get_orientation();
void Register_KorvaEngine_ScriptableObject_Internal_CreateScriptableObject();
// CreateInstance is the beginning of CreateInstanceFromType on the next line, so a plain text
// search or replace for the shorter symbol also hits the longer one. The same care is needed for
// Destroy and DestroyImmediate.
void Register_KorvaEngine_ScriptableObject_CreateInstance();
void Register_KorvaEngine_ScriptableObject_CreateInstanceFromType();
// The 21 SystemInfo symbols are getters without exception, so scripts have no registered way here
// to change one of these values.
void Register_KorvaEngine_SystemInfo_get_operatingSystem();
void Register_KorvaEngine_SystemInfo_get_processorType();
void Register_KorvaEngine_SystemInfo_get_processorCount();
void Register_KorvaEngine_SystemInfo_get_systemMemorySize();
void Register_KorvaEngine_SystemInfo_get_graphicsMemorySize();
void Register_KorvaEngine_SystemInfo_get_graphicsDeviceName();
void Register_KorvaEngine_SystemInfo_get_graphicsDeviceVendor();
void Register_KorvaEngine_SystemInfo_get_graphicsDeviceID();
void Register_KorvaEngine_SystemInfo_get_graphicsDeviceVendorID();
void Register_KorvaEngine_SystemInfo_get_graphicsDeviceVersion();
void Register_KorvaEngine_SystemInfo_get_graphicsShaderLevel();
void Register_KorvaEngine_SystemInfo_get_supportsShadows();
void Register_KorvaEngine_SystemInfo_get_supportsRenderTextures();
void Register_KorvaEngine_SystemInfo_get_supportsImageEffects();
void Register_KorvaEngine_SystemInfo_get_deviceUniqueIdentifier();
void Register_KorvaEngine_SystemInfo_get_deviceName();
void Register_KorvaEngine_SystemInfo_get_deviceModel();
void Register_KorvaEngine_SystemInfo_get_supportsAccelerometer();
void Register_KorvaEngine_SystemInfo_get_supportsLocationService();
void Register_KorvaEngine_SystemInfo_get_supportsVibration();
void Register_KorvaEngine_SystemInfo_get_deviceType();
void Register_KorvaEngine_Time_get_time();
void Register_KorvaEngine_Time_get_deltaTime();
void Register_KorvaEngine_Time_get_unscaledTime();
void Register_KorvaEngine_Time_get_unscaledDeltaTime();
void Register_KorvaEngine_Time_get_fixedDeltaTime();
void Register_KorvaEngine_Time_get_maximumDeltaTime();
void Register_KorvaEngine_Time_get_timeScale();
// The only setter in the Time group; the nine other Time symbols are getters. A script write to
// fixedDeltaTime or maximumDeltaTime has no registration of its own here.
void Register_KorvaEngine_Time_set_timeScale();
void Register_KorvaEngine_Time_get_frameCount();
void Register_KorvaEngine_Time_get_realtimeSinceStartup();
void Register_KorvaEngine_Transform_get_childCount();
void Register_KorvaEngine_Transform_GetChild();
// Position, localPosition, localEulerAngles, rotation, localRotation and localScale each come as
// an INTERNAL_get_ and INTERNAL_set_ pair. The local and the non-local forms are separate calls,
// so binding one of them doesn't provide the other.
void Register_KorvaEngine_Transform_INTERNAL_get_position();
void Register_KorvaEngine_Transform_INTERNAL_set_position();
void Register_KorvaEngine_Transform_INTERNAL_get_localPosition();
void Register_KorvaEngine_Transform_INTERNAL_set_localPosition();
void Register_KorvaEngine_Transform_INTERNAL_get_localEulerAngles();
void Register_KorvaEngine_Transform_INTERNAL_set_localEulerAngles();
void Register_KorvaEngine_Transform_INTERNAL_get_rotation();
void Register_KorvaEngine_Transform_INTERNAL_set_rotation();
void Register_KorvaEngine_Transform_INTERNAL_get_localRotation();
void Register_KorvaEngine_Transform_INTERNAL_set_localRotation();
void Register_KorvaEngine_Transform_INTERNAL_get_localScale();
void Register_KorvaEngine_Transform_INTERNAL_set_localScale();
// The parent is reached through three symbols: get_parentInternal, set_parentInternal and
// SetParent. SetParent is not another spelling of set_parentInternal; each has its own row, and
// removing either would take away only that one registration.
void Register_KorvaEngine_Transform_get_parentInternal();
void Register_KorvaEngine_Transform_set_parentInternal();
void Register_KorvaEngine_Transform_SetParent();
void Register_KorvaEngine_Transform_INTERNAL_get_worldToLocalMatrix();
void Register_KorvaEngine_Transform_INTERNAL_get_localToWorldMatrix();
void Register_KorvaEngine_Transform_INTERNAL_CALL_RotateAroundInternal();
void Register_KorvaEngine_Transform_INTERNAL_CALL_LookAt();
// Points have a transform and an inverse transform here, but directions only the forward one. Code
// that needs InverseTransformDirection would need a new registration as well.
void Register_KorvaEngine_Transform_INTERNAL_CALL_TransformDirection();
void Register_KorvaEngine_Transform_INTERNAL_CALL_TransformPoint();
void Register_KorvaEngine_Transform_INTERNAL_CALL_InverseTransformPoint();
void Register_KorvaEngine_Transform_SetAsFirstSibling();
void Register_KorvaEngine_Transform_Find();
void Register_KorvaEngine_Material_GetColor();
void Register_KorvaEngine_Material_GetTexture();
void Register_KorvaEngine_Material_HasProperty();
// SetColor has the INTERNAL_CALL_ prefix, while GetColor, SetFloat and SetTexture in the same
// group have none, so the prefix can't be predicted from the class.
void Register_KorvaEngine_Material_INTERNAL_CALL_SetColor();
void Register_KorvaEngine_Material_Internal_CreateWithMaterial();
void Register_KorvaEngine_Material_Internal_CreateWithShader();
void Register_KorvaEngine_Material_SetFloat();
void Register_KorvaEngine_Material_SetTexture();
void Register_KorvaEngine_Material_get_renderQueue();
void Register_KorvaEngine_Shader_Find();
void Register_KorvaEngine_Shader_PropertyToID();
// GUITexture is registered through strong symbols, whereas GUIText, despite the similar name, is
// declared with the text rendering module further down and is weak. Only the GUIText calls can
// lose their bindings by leaving a module out.
void Register_KorvaEngine_GUITexture_INTERNAL_get_color();
void Register_KorvaEngine_GUITexture_INTERNAL_set_color();
void Register_KorvaEngine_GUITexture_get_texture();
void Register_KorvaEngine_GUITexture_set_texture();
void Register_KorvaEngine_GUILayer_INTERNAL_CALL_HitTest();
void Register_KorvaEngine_Sprite_INTERNAL_CALL_Create();
// The same property name can have different symbols in different classes: Sprite uses plain
// get_rect, while Camera and RectTransform use INTERNAL_get_rect. Take the symbol from the
// definition and not from a neighbouring class.
void Register_KorvaEngine_Sprite_get_rect();
void Register_KorvaEngine_Sprite_get_pixelsPerUnit();
void Register_KorvaEngine_Sprite_get_texture();
void Register_KorvaEngine_Sprite_get_textureRect();
void Register_KorvaEngine_Sprite_get_border();
// INTERNAL stands at the end of this symbol, unlike the colour accessors below, where it comes
// before get_ and set_.
void Register_KorvaEngine_SpriteRenderer_SetSprite_INTERNAL();
void Register_KorvaEngine_SpriteRenderer_INTERNAL_get_color();
void Register_KorvaEngine_SpriteRenderer_INTERNAL_set_color();
// The segment here is Sprites, with a final s, so a search for Sprite_ misses these four
// DataUtility symbols.
void Register_KorvaEngine_Sprites_DataUtility_GetInnerUV();
void Register_KorvaEngine_Sprites_DataUtility_GetOuterUV();
void Register_KorvaEngine_Sprites_DataUtility_GetPadding();
void Register_KorvaEngine_Sprites_DataUtility_Internal_GetMinSize();
// The row for this symbol stands after the Renderer rows in kBindingRegistrations, not between the
// sprite and mesh rows as here. The two lists need not agree in order: a declaration only makes
// the name known, and the table alone decides when the function runs.
void Register_KorvaEngine_Graphics_DrawTexture();
// Mesh and sharedMesh are two properties with a getter and a setter each, giving four symbols.
// MeshCollider declares sharedMesh accessors as well, but those are weak and belong to the physics
// module.
void Register_KorvaEngine_MeshFilter_get_mesh();
void Register_KorvaEngine_MeshFilter_set_mesh();
void Register_KorvaEngine_MeshFilter_get_sharedMesh();
void Register_KorvaEngine_MeshFilter_set_sharedMesh();
void Register_KorvaEngine_Mesh_Internal_Create();
void Register_KorvaEngine_Mesh_Clear();
void Register_KorvaEngine_Mesh_get_vertices();
void Register_KorvaEngine_Mesh_set_vertices();
void Register_KorvaEngine_Mesh_set_normals();
void Register_KorvaEngine_Mesh_set_tangents();
void Register_KorvaEngine_Mesh_set_uv();
void Register_KorvaEngine_Mesh_set_uv2();
// The colours have set_colors, get_colors32 and set_colors32, but no get_colors. Reading colours
// back therefore has a registration only in the colors32 form.
void Register_KorvaEngine_Mesh_set_colors();
void Register_KorvaEngine_Mesh_get_colors32();
void Register_KorvaEngine_Mesh_set_colors32();
void Register_KorvaEngine_Mesh_INTERNAL_get_bounds();
void Register_KorvaEngine_Mesh_INTERNAL_set_bounds();
void Register_KorvaEngine_Mesh_RecalculateBounds();
void Register_KorvaEngine_Mesh_RecalculateNormals();
// The symbols set_triangles and SetTriangles differ only in case and one underscore, yet they are
// separate functions with separate rows. A case-insensitive clean-up of duplicates would remove a
// binding that is still needed.
void Register_KorvaEngine_Mesh_set_triangles();
void Register_KorvaEngine_Mesh_SetTriangles();
void Register_KorvaEngine_Mesh_set_subMeshCount();
void Register_KorvaEngine_Mesh_MarkDynamic();
// Renderer has its own set_enabled, apart from the one of Behaviour above and the weak one of
// Collider below. Only the setter is declared for Renderer; Behaviour is the class here with a
// matching getter.
void Register_KorvaEngine_Renderer_set_enabled();
// Four similar property names are in play: material, materials, sharedMaterial and
// sharedMaterials. The first three have both accessors and sharedMaterials has only a setter,
// which makes seven symbols. The singular and plural forms differ by a single letter, so compare
// complete names when editing the rows.
void Register_KorvaEngine_Renderer_get_material();
void Register_KorvaEngine_Renderer_set_material();
void Register_KorvaEngine_Renderer_set_sharedMaterial();
void Register_KorvaEngine_Renderer_get_sharedMaterial();
void Register_KorvaEngine_Renderer_get_materials();
void Register_KorvaEngine_Renderer_set_materials();
void Register_KorvaEngine_Renderer_set_sharedMaterials();
void Register_KorvaEngine_Renderer_get_bounds();
// The sorting layer is written by name and read by ID, through two unrelated symbols. Neither
// direction has a counterpart in this list, unlike sortingOrder, which has a getter and a setter.
void Register_KorvaEngine_Renderer_set_sortingLayerName();
void Register_KorvaEngine_Renderer_get_sortingLayerID();
void Register_KorvaEngine_Renderer_get_sortingOrder();
void Register_KorvaEngine_Renderer_set_sortingOrder();
void Register_KorvaEngine_Texture_Internal_GetWidth();
void Register_KorvaEngine_Texture_Internal_GetHeight();
void Register_KorvaEngine_Texture_set_filterMode();
void Register_KorvaEngine_Texture2D_Internal_Create();
void Register_KorvaEngine_Texture2D_get_whiteTexture();
void Register_KorvaEngine_Texture2D_GetPixelBilinear();
void Register_KorvaEngine_Texture2D_SetPixels();
void Register_KorvaEngine_Texture2D_LoadImage();
void Register_KorvaEngine_Texture2D_Apply();
void Register_KorvaEngine_Texture2D_INTERNAL_CALL_ReadPixels();
void Register_KorvaEngine_Texture2D_EncodeToPNG();
// Internal_GetWidth and Internal_GetHeight are declared for Texture too. The RenderTexture
// versions are separate calls and need their own rows.
void Register_KorvaEngine_RenderTexture_Internal_GetWidth();
void Register_KorvaEngine_RenderTexture_Internal_GetHeight();
// Init and Cleanup belong in the table together. If the Cleanup row were lost while its name
// stayed in kInternalCallNames, Init would still work and the later Cleanup call would be the one
// to raise the exception, away from the place where the row was removed. The same goes for InitWWW
// and DestroyWWW.
void Register_KorvaEngine_Gradient_Init();
void Register_KorvaEngine_Gradient_Cleanup();
void Register_KorvaEngine_Gizmos_INTERNAL_CALL_DrawLine();
void Register_KorvaEngine_Gizmos_INTERNAL_CALL_DrawWireCube();
void Register_KorvaEngine_Gizmos_INTERNAL_CALL_DrawCube();
void Register_KorvaEngine_Gizmos_INTERNAL_set_color();
void Register_KorvaEngine_Gizmos_INTERNAL_set_matrix();
// No preprocessor condition surrounds the GameCenter declarations or their rows, so every build of
// this code needs the definitions at link time, whatever its target platform. Putting them under a
// condition would mean guarding the declarations and the table rows alike.
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_Authenticate();
// This symbol differs from the one above it only by the final d. They are two separate calls, and
// both rows are needed.
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_Authenticated();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_UserName();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_UserID();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_Underage();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_UserImage();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_LoadFriends();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_LoadUsers();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_LoadAchievementDescriptions();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_LoadAchievements();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ReportProgress();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ReportScore();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_LoadScores();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ShowAchievementsUI();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ShowLeaderboardUI();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ShowSpecificLeaderboardUI();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ResetAllAchievements();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ShowDefaultAchievementBanner();
// LoadScores also exists as a GameCenterPlatform symbol above. This one is for GcLeaderboard,
// where a WithUsers variant stands beside it; the class segment is the only thing that tells the
// two LoadScores symbols apart.
void Register_KorvaEngine_SocialPlatforms_GameCenter_GcLeaderboard_Internal_LoadScores();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GcLeaderboard_Internal_LoadScoresWithUsers();
// Loading and Dispose have no Internal_ prefix, unlike the two other GcLeaderboard symbols, so a
// pattern built on that prefix would skip them.
void Register_KorvaEngine_SocialPlatforms_GameCenter_GcLeaderboard_Loading();
void Register_KorvaEngine_SocialPlatforms_GameCenter_GcLeaderboard_Dispose();
// The class name appears twice in this symbol: once as the class segment and once as the start of
// the method's own name. Both are needed to match the definition.
void Register_KorvaEngine_TouchScreenKeyboard_TouchScreenKeyboard_InternalConstructorHelper();
void Register_KorvaEngine_TouchScreenKeyboard_Destroy();
void Register_KorvaEngine_TouchScreenKeyboard_get_text();
void Register_KorvaEngine_TouchScreenKeyboard_set_text();
void Register_KorvaEngine_TouchScreenKeyboard_set_hideInput();
void Register_KorvaEngine_TouchScreenKeyboard_get_active();
void Register_KorvaEngine_TouchScreenKeyboard_set_active();
// Done and wasCanceled can only be read through this list, while text and active also have setters
// and hideInput has nothing but a setter.
void Register_KorvaEngine_TouchScreenKeyboard_get_done();
void Register_KorvaEngine_TouchScreenKeyboard_get_wasCanceled();
void Register_KorvaEngine_WWW_InitWWW();
void Register_KorvaEngine_WWW_DestroyWWW();
void Register_KorvaEngine_WWW_get_error();
void Register_KorvaEngine_WWW_GetTexture();
// The iOS symbols are strong and unconditional as well. They must resolve in each program that
// includes this code, since the null test that tolerates absent functions is applied only to the
// module table.
void Register_KorvaEngine_iOS_Device_get_generation();
void Register_KorvaEngine_iOS_LocalNotification_get_alertBody();
void Register_KorvaEngine_iOS_LocalNotification_get_userInfo();
void Register_KorvaEngine_iOS_LocalNotification_Destroy();
void Register_KorvaEngine_iOS_NotificationServices_get_localNotificationCount();
void Register_KorvaEngine_iOS_NotificationServices_GetLocalNotification();

// Bindings built into module libraries: present when the program links the module (the module's link options
// pull them in), skipped otherwise so that the placeholder stays.
// The audio module.
void Register_KorvaEngine_AudioClip_get_length() __attribute__((weak));
// With the weak attribute, an undefined function doesn't stop the link; its address becomes null
// and the matching table row holds a null pointer. A new module binding needs the attribute too,
// or programs without that module no longer link. These functions must not be called without a
// null test, because that would jump to address zero. The attribute uses GCC and Clang syntax.
void Register_KorvaEngine_AudioListener_get_volume() __attribute__((weak));
// A weak reference also doesn't make a linker fetch an object out of a static library, so naming a
// function here is not enough to bring its module in. If nothing else pulls the object in, the
// address stays null even though the library is on the link line.
void Register_KorvaEngine_AudioListener_set_volume() __attribute__((weak));
void Register_KorvaEngine_AudioSource_get_volume() __attribute__((weak));
void Register_KorvaEngine_AudioSource_set_volume() __attribute__((weak));
void Register_KorvaEngine_AudioSource_get_pitch() __attribute__((weak));
void Register_KorvaEngine_AudioSource_set_pitch() __attribute__((weak));
void Register_KorvaEngine_AudioSource_get_clip() __attribute__((weak));
void Register_KorvaEngine_AudioSource_set_clip() __attribute__((weak));
void Register_KorvaEngine_AudioSource_Play() __attribute__((weak));
void Register_KorvaEngine_AudioSource_Stop() __attribute__((weak));
// Pause has the INTERNAL_CALL_ prefix, while Play and Stop above it have none. A misspelled weak
// name is easy to overlook: the link still succeeds, the pointer is null, and the call silently
// keeps its placeholder.
void Register_KorvaEngine_AudioSource_INTERNAL_CALL_Pause() __attribute__((weak));
void Register_KorvaEngine_AudioSource_get_isPlaying() __attribute__((weak));
void Register_KorvaEngine_AudioSource_PlayOneShot() __attribute__((weak));
void Register_KorvaEngine_AudioSource_set_playOnAwake() __attribute__((weak));
// The physics module.
void Register_KorvaEngine_Physics_INTERNAL_CALL_Internal_Raycast() __attribute__((weak));
// The 25 physics symbols fill rows 15 to 39 of the module table, after the 15 audio rows 0 to 14.
// Each symbol resolves by itself, so there is no check for the module as a whole. If the module is
// linked but lacks one of these definitions, that row alone is null and the other 24 still
// register.
void Register_KorvaEngine_Physics_INTERNAL_CALL_Internal_RaycastTest() __attribute__((weak));
void Register_KorvaEngine_Physics_INTERNAL_CALL_RaycastAll() __attribute__((weak));
void Register_KorvaEngine_Rigidbody_INTERNAL_get_velocity() __attribute__((weak));
void Register_KorvaEngine_Rigidbody_set_useGravity() __attribute__((weak));
void Register_KorvaEngine_Rigidbody_set_isKinematic() __attribute__((weak));
void Register_KorvaEngine_Rigidbody_INTERNAL_CALL_AddForce() __attribute__((weak));
void Register_KorvaEngine_Rigidbody_INTERNAL_CALL_AddRelativeForce() __attribute__((weak));
void Register_KorvaEngine_Rigidbody_INTERNAL_CALL_AddTorque() __attribute__((weak));
// The centre of mass has only a setter here, and velocity and rotation have only getters. Rotation
// is changed through the separate MoveRotation symbol below, which needs its own row.
void Register_KorvaEngine_Rigidbody_INTERNAL_set_centerOfMass() __attribute__((weak));
void Register_KorvaEngine_Rigidbody_INTERNAL_get_rotation() __attribute__((weak));
void Register_KorvaEngine_Rigidbody_INTERNAL_CALL_MovePosition() __attribute__((weak));
void Register_KorvaEngine_Rigidbody_INTERNAL_CALL_MoveRotation() __attribute__((weak));
// A Collider symbol, independent of the strong Behaviour and Renderer symbols of the same method
// name. Leaving the physics module out affects this one only.
void Register_KorvaEngine_Collider_set_enabled() __attribute__((weak));
void Register_KorvaEngine_Collider_get_attachedRigidbody() __attribute__((weak));
void Register_KorvaEngine_Collider_set_sharedMaterial() __attribute__((weak));
void Register_KorvaEngine_Collider_INTERNAL_get_bounds() __attribute__((weak));
// Physics also declares an INTERNAL_CALL_Internal_Raycast. The two symbols differ in their class
// segment alone and are bound separately.
void Register_KorvaEngine_Collider_INTERNAL_CALL_Internal_Raycast() __attribute__((weak));
void Register_KorvaEngine_BoxCollider_INTERNAL_get_center() __attribute__((weak));
void Register_KorvaEngine_BoxCollider_INTERNAL_set_center() __attribute__((weak));
void Register_KorvaEngine_BoxCollider_INTERNAL_get_size() __attribute__((weak));
void Register_KorvaEngine_BoxCollider_INTERNAL_set_size() __attribute__((weak));
void Register_KorvaEngine_MeshCollider_get_sharedMesh() __attribute__((weak));
void Register_KorvaEngine_MeshCollider_set_sharedMesh() __attribute__((weak));
void Register_KorvaEngine_MeshCollider_set_convex() __attribute__((weak));
// The particle module.
void Register_KorvaEngine_ParticleSystem_get_startDelay() __attribute__((weak));
// The six particle symbols, for ParticleSystem, ParticleEmitter and ParticleAnimator, take rows 40
// to 45 of the module table. They come from one module but are still tested one at a time.
void Register_KorvaEngine_ParticleSystem_Internal_Clear() __attribute__((weak));
void Register_KorvaEngine_ParticleSystem_Internal_IsAlive() __attribute__((weak));
void Register_KorvaEngine_ParticleEmitter_set_emit() __attribute__((weak));
void Register_KorvaEngine_ParticleEmitter_get_particleCount() __attribute__((weak));
void Register_KorvaEngine_ParticleAnimator_set_autodestruct() __attribute__((weak));
// The text rendering module.
void Register_KorvaEngine_TextMesh_get_text() __attribute__((weak));
// The 23 text rendering symbols take the last rows of the module table, 46 to 68, which brings it
// to 15 + 25 + 6 + 23 = 69 rows. They cover TextMesh, GUIText, Font and TextGenerator.
void Register_KorvaEngine_TextMesh_INTERNAL_set_color() __attribute__((weak));
void Register_KorvaEngine_TextMesh_set_text() __attribute__((weak));
void Register_KorvaEngine_GUIText_set_text() __attribute__((weak));
void Register_KorvaEngine_GUIText_get_material() __attribute__((weak));
void Register_KorvaEngine_Font_get_material() __attribute__((weak));
void Register_KorvaEngine_Font_HasCharacter() __attribute__((weak));
void Register_KorvaEngine_Font_get_dynamic() __attribute__((weak));
void Register_KorvaEngine_Font_get_fontSize() __attribute__((weak));
void Register_KorvaEngine_TextGenerator_Init() __attribute__((weak));
// The _cpp ending is part of this symbol and of the Populate symbol on the next line; the
// remaining TextGenerator symbols don't have it. Since the references are weak, leaving it off in
// both the declaration and the row would link without complaint and disable the call.
void Register_KorvaEngine_TextGenerator_Dispose_cpp() __attribute__((weak));
void Register_KorvaEngine_TextGenerator_INTERNAL_CALL_Populate_Internal_cpp() __attribute__((weak));
void Register_KorvaEngine_TextGenerator_get_rectExtents() __attribute__((weak));
void Register_KorvaEngine_TextGenerator_get_vertexCount() __attribute__((weak));
void Register_KorvaEngine_TextGenerator_get_characterCount() __attribute__((weak));
void Register_KorvaEngine_TextGenerator_get_lineCount() __attribute__((weak));
void Register_KorvaEngine_TextGenerator_get_fontSizeUsedForBestFit() __attribute__((weak));
// Vertices, characters and lines each come in two forms, one ending in Internal and one ending in
// Array, which makes six symbols. The forms are separate calls, so keeping only one set would
// leave the other without registrations.
void Register_KorvaEngine_TextGenerator_GetVerticesInternal() __attribute__((weak));
void Register_KorvaEngine_TextGenerator_GetCharactersInternal() __attribute__((weak));
void Register_KorvaEngine_TextGenerator_GetLinesInternal() __attribute__((weak));
void Register_KorvaEngine_TextGenerator_GetVerticesArray() __attribute__((weak));
void Register_KorvaEngine_TextGenerator_GetCharactersArray() __attribute__((weak));
void Register_KorvaEngine_TextGenerator_GetLinesArray() __attribute__((weak));

namespace
{
// The shape shared by the registration functions in both tables: no arguments and no result. A
// registration can't report failure through its return, so the loops below have nothing to check
// and simply go on to the next row.
typedef void (*Registration)();
// The 369 rows match the strong declarations one for one. A new binding needs a declaration and a
// row: a declaration without a row compiles but never runs, so the placeholder stays in force, and
// a row without a declaration doesn't compile. A repeated row would run the same registration
// twice. Rows run from top to bottom, which matters only if two functions register the same name,
// because the later one then wins.
const Registration kBindingRegistrations[] = {
    Register_KorvaEngine_Application_get_isPlaying,
    Register_KorvaEngine_Application_get_isEditor,
    Register_KorvaEngine_Application_get_platform,
    Register_KorvaEngine_Application_get_korvaVersion,
    Register_KorvaEngine_Application_OpenURL,
    Register_KorvaEngine_Application_get_systemLanguage,
    Register_KorvaEngine_Application_get_loadedLevel,
    Register_KorvaEngine_Application_get_loadedLevelName,
    Register_KorvaEngine_Application_LoadLevelAsync,
    Register_KorvaEngine_Application_set_targetFrameRate,
    Register_KorvaEngine_Application_SetLogCallbackDefined,
    Register_KorvaEngine_Application_get_internetReachability,
    Register_KorvaEngine_AsyncOperation_InternalDestroy,
    Register_KorvaEngine_Resources_Load,
    Register_KorvaEngine_Resources_UnloadAsset,
    Register_KorvaEngine_Resources_UnloadUnusedAssets,
    Register_KorvaEngine_TextAsset_get_text,
    Register_KorvaEngine_TextAsset_get_bytes,
    Register_KorvaEngine_AssetBundle_LoadAsset_Internal,
    Register_KorvaEngine_AssetBundle_LoadAssetWithSubAssets_Internal,
    Register_KorvaEngine_AssetBundleCreateRequest_get_assetBundle,
    Register_KorvaEngine_AssetBundleCreateRequest_DisableCompatibilityChecks,
    Register_KorvaEngine_Behaviour_get_enabled,
    Register_KorvaEngine_Behaviour_set_enabled,
    Register_KorvaEngine_Behaviour_get_isActiveAndEnabled,
    Register_KorvaEngine_Bounds_INTERNAL_CALL_Internal_Contains,
    Register_KorvaEngine_Bounds_INTERNAL_CALL_Internal_SqrDistance,
    Register_KorvaEngine_Bounds_INTERNAL_CALL_Internal_IntersectRay,
    Register_KorvaEngine_Bounds_INTERNAL_CALL_Internal_GetClosestPoint,
    Register_KorvaEngine_Camera_get_fieldOfView,
    Register_KorvaEngine_Camera_set_fieldOfView,
    Register_KorvaEngine_Camera_get_nearClipPlane,
    Register_KorvaEngine_Camera_get_farClipPlane,
    Register_KorvaEngine_Camera_get_orthographicSize,
    Register_KorvaEngine_Camera_set_orthographicSize,
    Register_KorvaEngine_Camera_get_orthographic,
    Register_KorvaEngine_Camera_set_orthographic,
    Register_KorvaEngine_Camera_set_transparencySortMode,
    Register_KorvaEngine_Camera_get_depth,
    Register_KorvaEngine_Camera_get_aspect,
    Register_KorvaEngine_Camera_get_cullingMask,
    Register_KorvaEngine_Camera_get_eventMask,
    Register_KorvaEngine_Camera_INTERNAL_get_rect,
    Register_KorvaEngine_Camera_INTERNAL_set_rect,
    Register_KorvaEngine_Camera_INTERNAL_get_pixelRect,
    Register_KorvaEngine_Camera_get_pixelWidth,
    Register_KorvaEngine_Camera_get_pixelHeight,
    Register_KorvaEngine_Camera_get_targetTexture,
    Register_KorvaEngine_Camera_INTERNAL_get_projectionMatrix,
    Register_KorvaEngine_Camera_INTERNAL_set_projectionMatrix,
    Register_KorvaEngine_Camera_INTERNAL_CALL_ResetProjectionMatrix,
    Register_KorvaEngine_Camera_get_clearFlags,
    Register_KorvaEngine_Camera_INTERNAL_CALL_WorldToScreenPoint,
    Register_KorvaEngine_Camera_INTERNAL_CALL_ScreenToWorldPoint,
    Register_KorvaEngine_Camera_INTERNAL_CALL_ScreenToViewportPoint,
    Register_KorvaEngine_Camera_INTERNAL_CALL_ScreenPointToRay,
    Register_KorvaEngine_Camera_get_main,
    Register_KorvaEngine_Camera_get_allCamerasCount,
    Register_KorvaEngine_Camera_GetAllCameras,
    Register_KorvaEngine_Camera_INTERNAL_CALL_RaycastTry,
    Register_KorvaEngine_Camera_INTERNAL_CALL_RaycastTry2D,
    Register_KorvaEngine_Light_INTERNAL_get_color,
    Register_KorvaEngine_Light_INTERNAL_set_color,
    Register_KorvaEngine_Component_GetComponentFastPath,
    Register_KorvaEngine_Component_GetComponentsForListInternal,
    Register_KorvaEngine_Component_SendMessage,
    Register_KorvaEngine_Component_get_gameObject,
    Register_KorvaEngine_Component_get_transform,
    Register_KorvaEngine_Coroutine_ReleaseCoroutine,
    Register_KorvaEngine_Debug_INTERNAL_CALL_DrawLine,
    Register_KorvaEngine_Debug_Break,
    Register_KorvaEngine_Debug_Internal_Log,
    Register_KorvaEngine_Debug_Internal_LogException,
    Register_KorvaEngine_Debug_get_isDebugBuild,
    Register_KorvaEngine_Display_GetSystemExtImpl,
    Register_KorvaEngine_Display_GetRenderingExtImpl,
    Register_KorvaEngine_Display_GetRenderingBuffersImpl,
    Register_KorvaEngine_Display_SetRenderingResolutionImpl,
    Register_KorvaEngine_Display_ActivateDisplayImpl,
    Register_KorvaEngine_Display_SetParamsImpl,
    Register_KorvaEngine_Display_RelativeMouseAtImpl,
    Register_KorvaEngine_DizeVevozidez_Invoke,
    Register_KorvaEngine_DizeVevozidez_CancelInvoke,
    Register_KorvaEngine_DizeVevozidez_StartCoroutine_Auto,
    Register_KorvaEngine_DizeVevozidez_StartCoroutine,
    Register_KorvaEngine_DizeVevozidez_StopCoroutine,
    Register_KorvaEngine_DizeVevozidez_StopCoroutineViaEnumerator_Auto,
    Register_KorvaEngine_DizeVevozidez_StopCoroutine_Auto,
    Register_KorvaEngine_DizeVevozidez_StopAllCoroutines,
    Register_KorvaEngine_GameObject_GetComponentsInternal,
    Register_KorvaEngine_GameObject_get_activeInHierarchy,
    Register_KorvaEngine_GameObject_get_activeSelf,
    Register_KorvaEngine_GameObject_get_layer,
    Register_KorvaEngine_GameObject_get_tag,
    Register_KorvaEngine_GameObject_BroadcastMessage,
    Register_KorvaEngine_GameObject_GetComponentFastPath,
    Register_KorvaEngine_GameObject_Internal_CreateGameObject,
    Register_KorvaEngine_GameObject_SendMessage,
    Register_KorvaEngine_GameObject_SetActive,
    Register_KorvaEngine_GameObject_set_isStatic,
    Register_KorvaEngine_GameObject_set_layer,
    Register_KorvaEngine_GameObject_GetComponent,
    Register_KorvaEngine_GameObject_Internal_AddComponentWithType,
    Register_KorvaEngine_GameObject_CreatePrimitive,
    Register_KorvaEngine_GameObject_Find,
    Register_KorvaEngine_GameObject_FindGameObjectWithTag,
    Register_KorvaEngine_GameObject_FindGameObjectsWithTag,
    Register_KorvaEngine_GameObject_get_transform,
    Register_KorvaEngine_Input_GetKeyInt,
    Register_KorvaEngine_Input_GetKeyDownInt,
    Register_KorvaEngine_Input_GetAxis,
    Register_KorvaEngine_Input_GetAxisRaw,
    Register_KorvaEngine_Input_GetButtonDown,
    Register_KorvaEngine_Input_GetMouseButton,
    Register_KorvaEngine_Input_GetMouseButtonDown,
    Register_KorvaEngine_Input_GetMouseButtonUp,
    Register_KorvaEngine_Input_get_mousePosition,
    Register_KorvaEngine_Input_get_mouseScrollDelta,
    Register_KorvaEngine_Input_get_inputString,
    Register_KorvaEngine_Input_GetTouch,
    Register_KorvaEngine_Input_get_touchCount,
    Register_KorvaEngine_Input_get_multiTouchEnabled,
    Register_KorvaEngine_Input_set_imeCompositionMode,
    Register_KorvaEngine_Input_get_compositionString,
    Register_KorvaEngine_Input_INTERNAL_set_compositionCursorPos,
    Register_KorvaEngine_LayerMask_LayerToName,
    Register_KorvaEngine_LayerMask_NameToLayer,
    Register_KorvaEngine_Matrix4x4_INTERNAL_CALL_Inverse,
    Register_KorvaEngine_Matrix4x4_INTERNAL_CALL_Transpose,
    Register_KorvaEngine_Matrix4x4_INTERNAL_CALL_Invert,
    Register_KorvaEngine_Matrix4x4_get_isIdentity,
    Register_KorvaEngine_Matrix4x4_INTERNAL_CALL_TRS,
    Register_KorvaEngine_Matrix4x4_Ortho,
    Register_KorvaEngine_Matrix4x4_Perspective,
    Register_KorvaEngine_Object_Internal_CloneSingle,
    Register_KorvaEngine_Object_INTERNAL_CALL_Internal_InstantiateSingle,
    Register_KorvaEngine_Object_Destroy,
    Register_KorvaEngine_Object_DestroyImmediate,
    Register_KorvaEngine_Object_FindObjectsOfType,
    Register_KorvaEngine_Object_get_name,
    Register_KorvaEngine_Object_set_name,
    Register_KorvaEngine_Object_DontDestroyOnLoad,
    Register_KorvaEngine_Object_set_hideFlags,
    Register_KorvaEngine_Object_ToString,
    Register_KorvaEngine_PlayerPrefs_TrySetInt,
    Register_KorvaEngine_PlayerPrefs_TrySetFloat,
    Register_KorvaEngine_PlayerPrefs_TrySetSetString,
    Register_KorvaEngine_PlayerPrefs_GetInt,
    Register_KorvaEngine_PlayerPrefs_GetFloat,
    Register_KorvaEngine_PlayerPrefs_GetString,
    Register_KorvaEngine_PlayerPrefs_HasKey,
    Register_KorvaEngine_PlayerPrefs_DeleteKey,
    Register_KorvaEngine_PlayerPrefs_DeleteAll,
    Register_KorvaEngine_PlayerPrefs_Save,
    Register_KorvaEngine_Quaternion_INTERNAL_CALL_AngleAxis,
    Register_KorvaEngine_Quaternion_INTERNAL_CALL_Inverse,
    Register_KorvaEngine_Quaternion_INTERNAL_CALL_Internal_ToEulerRad,
    Register_KorvaEngine_Quaternion_INTERNAL_CALL_Internal_FromEulerRad,
    Register_KorvaEngine_Random_Range,
    Register_KorvaEngine_Random_RandomRangeInt,
    Register_KorvaEngine_Random_get_value,
    Register_KorvaEngine_Random_get_insideUnitSphere,
    Register_KorvaEngine_Random_get_onUnitSphere,
    Register_KorvaEngine_RectTransform_INTERNAL_get_rect,
    Register_KorvaEngine_RectTransform_INTERNAL_get_anchorMin,
    Register_KorvaEngine_RectTransform_INTERNAL_set_anchorMin,
    Register_KorvaEngine_RectTransform_INTERNAL_get_anchorMax,
    Register_KorvaEngine_RectTransform_INTERNAL_set_anchorMax,
    Register_KorvaEngine_RectTransform_INTERNAL_get_anchoredPosition,
    Register_KorvaEngine_RectTransform_INTERNAL_set_anchoredPosition,
    Register_KorvaEngine_RectTransform_INTERNAL_get_sizeDelta,
    Register_KorvaEngine_RectTransform_INTERNAL_set_sizeDelta,
    Register_KorvaEngine_RectTransform_INTERNAL_get_pivot,
    Register_KorvaEngine_RectTransform_INTERNAL_set_pivot,
    Register_KorvaEngine_Rendering_SphericalHarmonicsL2_INTERNAL_CALL_ClearInternal,
    Register_KorvaEngine_Rendering_SphericalHarmonicsL2_INTERNAL_CALL_AddAmbientLightInternal,
    Register_KorvaEngine_Rendering_SphericalHarmonicsL2_INTERNAL_CALL_AddDirectionalLightInternal,
    Register_KorvaEngine_Screen_get_currentResolution,
    Register_KorvaEngine_Screen_get_width,
    Register_KorvaEngine_Screen_get_height,
    Register_KorvaEngine_Screen_get_dpi,
    Register_KorvaEngine_Screen_get_orientation,
    Register_KorvaEngine_ScriptableObject_Internal_CreateScriptableObject,
    Register_KorvaEngine_ScriptableObject_CreateInstance,
    Register_KorvaEngine_ScriptableObject_CreateInstanceFromType,
    Register_KorvaEngine_SystemInfo_get_operatingSystem,
    Register_KorvaEngine_SystemInfo_get_processorType,
    Register_KorvaEngine_SystemInfo_get_processorCount,
    Register_KorvaEngine_SystemInfo_get_systemMemorySize,
    Register_KorvaEngine_SystemInfo_get_graphicsMemorySize,
    Register_KorvaEngine_SystemInfo_get_graphicsDeviceName,
    Register_KorvaEngine_SystemInfo_get_graphicsDeviceVendor,
    Register_KorvaEngine_SystemInfo_get_graphicsDeviceID,
    Register_KorvaEngine_SystemInfo_get_graphicsDeviceVendorID,
    Register_KorvaEngine_SystemInfo_get_graphicsDeviceVersion,
    Register_KorvaEngine_SystemInfo_get_graphicsShaderLevel,
    Register_KorvaEngine_SystemInfo_get_supportsShadows,
    Register_KorvaEngine_SystemInfo_get_supportsRenderTextures,
    Register_KorvaEngine_SystemInfo_get_supportsImageEffects,
    Register_KorvaEngine_SystemInfo_get_deviceUniqueIdentifier,
    Register_KorvaEngine_SystemInfo_get_deviceName,
    Register_KorvaEngine_SystemInfo_get_deviceModel,
    Register_KorvaEngine_SystemInfo_get_supportsAccelerometer,
    Register_KorvaEngine_SystemInfo_get_supportsLocationService,
    Register_KorvaEngine_SystemInfo_get_supportsVibration,
    Register_KorvaEngine_SystemInfo_get_deviceType,
    Register_KorvaEngine_Time_get_time,
    Register_KorvaEngine_Time_get_deltaTime,
    Register_KorvaEngine_Time_get_unscaledTime,
    Register_KorvaEngine_Time_get_unscaledDeltaTime,
    Register_KorvaEngine_Time_get_fixedDeltaTime,
    Register_KorvaEngine_Time_get_maximumDeltaTime,
    Register_KorvaEngine_Time_get_timeScale,
    Register_KorvaEngine_Time_set_timeScale,
    Register_KorvaEngine_Time_get_frameCount,
    Register_KorvaEngine_Time_get_realtimeSinceStartup,
    Register_KorvaEngine_Transform_get_childCount,
    Register_KorvaEngine_Transform_GetChild,
    Register_KorvaEngine_Transform_INTERNAL_get_position,
    Register_KorvaEngine_Transform_INTERNAL_set_position,
    Register_KorvaEngine_Transform_INTERNAL_get_localPosition,
    Register_KorvaEngine_Transform_INTERNAL_set_localPosition,
    Register_KorvaEngine_Transform_INTERNAL_get_localEulerAngles,
    Register_KorvaEngine_Transform_INTERNAL_set_localEulerAngles,
    Register_KorvaEngine_Transform_INTERNAL_get_rotation,
    Register_KorvaEngine_Transform_INTERNAL_set_rotation,
    Register_KorvaEngine_Transform_INTERNAL_get_localRotation,
    Register_KorvaEngine_Transform_INTERNAL_set_localRotation,
    Register_KorvaEngine_Transform_INTERNAL_get_localScale,
    Register_KorvaEngine_Transform_INTERNAL_set_localScale,
    Register_KorvaEngine_Transform_get_parentInternal,
    Register_KorvaEngine_Transform_set_parentInternal,
    Register_KorvaEngine_Transform_SetParent,
    Register_KorvaEngine_Transform_INTERNAL_get_worldToLocalMatrix,
    Register_KorvaEngine_Transform_INTERNAL_get_localToWorldMatrix,
    Register_KorvaEngine_Transform_INTERNAL_CALL_RotateAroundInternal,
    Register_KorvaEngine_Transform_INTERNAL_CALL_LookAt,
    Register_KorvaEngine_Transform_INTERNAL_CALL_TransformDirection,
    Register_KorvaEngine_Transform_INTERNAL_CALL_TransformPoint,
    Register_KorvaEngine_Transform_INTERNAL_CALL_InverseTransformPoint,
    Register_KorvaEngine_Transform_SetAsFirstSibling,
    Register_KorvaEngine_Transform_Find,
    Register_KorvaEngine_Material_GetColor,
    Register_KorvaEngine_Material_GetTexture,
    Register_KorvaEngine_Material_HasProperty,
    Register_KorvaEngine_Material_INTERNAL_CALL_SetColor,
    Register_KorvaEngine_Material_Internal_CreateWithMaterial,
    Register_KorvaEngine_Material_Internal_CreateWithShader,
    Register_KorvaEngine_Material_SetFloat,
    Register_KorvaEngine_Material_SetTexture,
    Register_KorvaEngine_Material_get_renderQueue,
    Register_KorvaEngine_Shader_Find,
    Register_KorvaEngine_Shader_PropertyToID,
    Register_KorvaEngine_GUITexture_INTERNAL_get_color,
    Register_KorvaEngine_GUITexture_INTERNAL_set_color,
    Register_KorvaEngine_GUITexture_get_texture,
    Register_KorvaEngine_GUITexture_set_texture,
    Register_KorvaEngine_GUILayer_INTERNAL_CALL_HitTest,
    Register_KorvaEngine_Sprite_INTERNAL_CALL_Create,
    Register_KorvaEngine_Sprite_get_rect,
    Register_KorvaEngine_Sprite_get_pixelsPerUnit,
    Register_KorvaEngine_Sprite_get_texture,
    Register_KorvaEngine_Sprite_get_textureRect,
    Register_KorvaEngine_Sprite_get_border,
    Register_KorvaEngine_SpriteRenderer_SetSprite_INTERNAL,
    Register_KorvaEngine_SpriteRenderer_INTERNAL_get_color,
    Register_KorvaEngine_SpriteRenderer_INTERNAL_set_color,
    Register_KorvaEngine_Sprites_DataUtility_GetInnerUV,
    Register_KorvaEngine_Sprites_DataUtility_GetOuterUV,
    Register_KorvaEngine_Sprites_DataUtility_GetPadding,
    Register_KorvaEngine_Sprites_DataUtility_Internal_GetMinSize,
    Register_KorvaEngine_MeshFilter_get_mesh,
    Register_KorvaEngine_MeshFilter_set_mesh,
    Register_KorvaEngine_MeshFilter_get_sharedMesh,
    Register_KorvaEngine_MeshFilter_set_sharedMesh,
    Register_KorvaEngine_Mesh_Internal_Create,
    Register_KorvaEngine_Mesh_Clear,
    Register_KorvaEngine_Mesh_get_vertices,
    Register_KorvaEngine_Mesh_set_vertices,
    Register_KorvaEngine_Mesh_set_normals,
    Register_KorvaEngine_Mesh_set_tangents,
    Register_KorvaEngine_Mesh_set_uv,
    Register_KorvaEngine_Mesh_set_uv2,
    Register_KorvaEngine_Mesh_set_colors,
    Register_KorvaEngine_Mesh_get_colors32,
    Register_KorvaEngine_Mesh_set_colors32,
    Register_KorvaEngine_Mesh_INTERNAL_get_bounds,
    Register_KorvaEngine_Mesh_INTERNAL_set_bounds,
    Register_KorvaEngine_Mesh_RecalculateBounds,
    Register_KorvaEngine_Mesh_RecalculateNormals,
    Register_KorvaEngine_Mesh_set_triangles,
    Register_KorvaEngine_Mesh_SetTriangles,
    Register_KorvaEngine_Mesh_set_subMeshCount,
    Register_KorvaEngine_Mesh_MarkDynamic,
    Register_KorvaEngine_Renderer_set_enabled,
    Register_KorvaEngine_Renderer_get_material,
    Register_KorvaEngine_Renderer_set_material,
    Register_KorvaEngine_Renderer_set_sharedMaterial,
    Register_KorvaEngine_Renderer_get_sharedMaterial,
    Register_KorvaEngine_Renderer_get_materials,
    Register_KorvaEngine_Renderer_set_materials,
    Register_KorvaEngine_Renderer_set_sharedMaterials,
    Register_KorvaEngine_Renderer_get_bounds,
    Register_KorvaEngine_Renderer_set_sortingLayerName,
    Register_KorvaEngine_Renderer_get_sortingLayerID,
    Register_KorvaEngine_Renderer_get_sortingOrder,
    Register_KorvaEngine_Renderer_set_sortingOrder,
    Register_KorvaEngine_Graphics_DrawTexture,
    Register_KorvaEngine_Texture_Internal_GetWidth,
    Register_KorvaEngine_Texture_Internal_GetHeight,
    Register_KorvaEngine_Texture_set_filterMode,
    Register_KorvaEngine_Texture2D_Internal_Create,
    Register_KorvaEngine_Texture2D_get_whiteTexture,
    Register_KorvaEngine_Texture2D_GetPixelBilinear,
    Register_KorvaEngine_Texture2D_SetPixels,
    Register_KorvaEngine_Texture2D_LoadImage,
    Register_KorvaEngine_Texture2D_Apply,
    Register_KorvaEngine_Texture2D_INTERNAL_CALL_ReadPixels,
    Register_KorvaEngine_Texture2D_EncodeToPNG,
    Register_KorvaEngine_RenderTexture_Internal_GetWidth,
    Register_KorvaEngine_RenderTexture_Internal_GetHeight,
    Register_KorvaEngine_Gradient_Init,
    Register_KorvaEngine_Gradient_Cleanup,
    Register_KorvaEngine_Gizmos_INTERNAL_CALL_DrawLine,
    Register_KorvaEngine_Gizmos_INTERNAL_CALL_DrawWireCube,
    Register_KorvaEngine_Gizmos_INTERNAL_CALL_DrawCube,
    Register_KorvaEngine_Gizmos_INTERNAL_set_color,
    Register_KorvaEngine_Gizmos_INTERNAL_set_matrix,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_Authenticate,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_Authenticated,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_UserName,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_UserID,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_Underage,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_UserImage,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_LoadFriends,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_LoadUsers,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_LoadAchievementDescriptions,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_LoadAchievements,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ReportProgress,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ReportScore,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_LoadScores,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ShowAchievementsUI,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ShowLeaderboardUI,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ShowSpecificLeaderboardUI,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ResetAllAchievements,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GameCenterPlatform_Internal_ShowDefaultAchievementBanner,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GcLeaderboard_Internal_LoadScores,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GcLeaderboard_Internal_LoadScoresWithUsers,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GcLeaderboard_Loading,
    Register_KorvaEngine_SocialPlatforms_GameCenter_GcLeaderboard_Dispose,
    Register_KorvaEngine_TouchScreenKeyboard_TouchScreenKeyboard_InternalConstructorHelper,
    Register_KorvaEngine_TouchScreenKeyboard_Destroy,
    Register_KorvaEngine_TouchScreenKeyboard_get_text,
    Register_KorvaEngine_TouchScreenKeyboard_set_text,
    Register_KorvaEngine_TouchScreenKeyboard_set_hideInput,
    Register_KorvaEngine_TouchScreenKeyboard_get_active,
    Register_KorvaEngine_TouchScreenKeyboard_set_active,
    Register_KorvaEngine_TouchScreenKeyboard_get_done,
    Register_KorvaEngine_TouchScreenKeyboard_get_wasCanceled,
    Register_KorvaEngine_WWW_InitWWW,
    Register_KorvaEngine_WWW_DestroyWWW,
    Register_KorvaEngine_WWW_get_error,
    Register_KorvaEngine_WWW_GetTexture,
    Register_KorvaEngine_iOS_Device_get_generation,
    Register_KorvaEngine_iOS_LocalNotification_get_alertBody,
    Register_KorvaEngine_iOS_LocalNotification_get_userInfo,
    Register_KorvaEngine_iOS_LocalNotification_Destroy,
    Register_KorvaEngine_iOS_NotificationServices_get_localNotificationCount,
    Register_KorvaEngine_iOS_NotificationServices_GetLocalNotification,
};


// In the modules' registration orders: audio, physics, particles, then text rendering.
const Registration kModuleBindingRegistrations[] = {
    Register_KorvaEngine_AudioClip_get_length,
    Register_KorvaEngine_AudioListener_get_volume,
    Register_KorvaEngine_AudioListener_set_volume,
    Register_KorvaEngine_AudioSource_get_volume,
    Register_KorvaEngine_AudioSource_set_volume,
    Register_KorvaEngine_AudioSource_get_pitch,
    Register_KorvaEngine_AudioSource_set_pitch,
    Register_KorvaEngine_AudioSource_get_clip,
    Register_KorvaEngine_AudioSource_set_clip,
    Register_KorvaEngine_AudioSource_Play,
    Register_KorvaEngine_AudioSource_Stop,
    Register_KorvaEngine_AudioSource_INTERNAL_CALL_Pause,
    Register_KorvaEngine_AudioSource_get_isPlaying,
    Register_KorvaEngine_AudioSource_PlayOneShot,
    Register_KorvaEngine_AudioSource_set_playOnAwake,
    Register_KorvaEngine_Physics_INTERNAL_CALL_Internal_Raycast,
    Register_KorvaEngine_Physics_INTERNAL_CALL_Internal_RaycastTest,
    Register_KorvaEngine_Physics_INTERNAL_CALL_RaycastAll,
    Register_KorvaEngine_Rigidbody_INTERNAL_get_velocity,
    Register_KorvaEngine_Rigidbody_set_useGravity,
    Register_KorvaEngine_Rigidbody_set_isKinematic,
    Register_KorvaEngine_Rigidbody_INTERNAL_CALL_AddForce,
    Register_KorvaEngine_Rigidbody_INTERNAL_CALL_AddRelativeForce,
    Register_KorvaEngine_Rigidbody_INTERNAL_CALL_AddTorque,
    Register_KorvaEngine_Rigidbody_INTERNAL_set_centerOfMass,
    Register_KorvaEngine_Rigidbody_INTERNAL_get_rotation,
    Register_KorvaEngine_Rigidbody_INTERNAL_CALL_MovePosition,
    Register_KorvaEngine_Rigidbody_INTERNAL_CALL_MoveRotation,
    Register_KorvaEngine_Collider_set_enabled,
    Register_KorvaEngine_Collider_get_attachedRigidbody,
    Register_KorvaEngine_Collider_set_sharedMaterial,
    Register_KorvaEngine_Collider_INTERNAL_get_bounds,
    Register_KorvaEngine_Collider_INTERNAL_CALL_Internal_Raycast,
    Register_KorvaEngine_BoxCollider_INTERNAL_get_center,
    Register_KorvaEngine_BoxCollider_INTERNAL_set_center,
    Register_KorvaEngine_BoxCollider_INTERNAL_get_size,
    Register_KorvaEngine_BoxCollider_INTERNAL_set_size,
    Register_KorvaEngine_MeshCollider_get_sharedMesh,
    Register_KorvaEngine_MeshCollider_set_sharedMesh,
    Register_KorvaEngine_MeshCollider_set_convex,
    Register_KorvaEngine_ParticleSystem_get_startDelay,
    Register_KorvaEngine_ParticleSystem_Internal_Clear,
    Register_KorvaEngine_ParticleSystem_Internal_IsAlive,
    Register_KorvaEngine_ParticleEmitter_set_emit,
    Register_KorvaEngine_ParticleEmitter_get_particleCount,
    Register_KorvaEngine_ParticleAnimator_set_autodestruct,
    Register_KorvaEngine_TextMesh_get_text,
    Register_KorvaEngine_TextMesh_INTERNAL_set_color,
    Register_KorvaEngine_TextMesh_set_text,
    Register_KorvaEngine_GUIText_set_text,
    Register_KorvaEngine_GUIText_get_material,
    Register_KorvaEngine_Font_get_material,
    Register_KorvaEngine_Font_HasCharacter,
    Register_KorvaEngine_Font_get_dynamic,
    Register_KorvaEngine_Font_get_fontSize,
    Register_KorvaEngine_TextGenerator_Init,
    Register_KorvaEngine_TextGenerator_Dispose_cpp,
    Register_KorvaEngine_TextGenerator_INTERNAL_CALL_Populate_Internal_cpp,
    Register_KorvaEngine_TextGenerator_get_rectExtents,
    Register_KorvaEngine_TextGenerator_get_vertexCount,
    Register_KorvaEngine_TextGenerator_get_characterCount,
    Register_KorvaEngine_TextGenerator_get_lineCount,
    Register_KorvaEngine_TextGenerator_get_fontSizeUsedForBestFit,
    Register_KorvaEngine_TextGenerator_GetVerticesInternal,
    Register_KorvaEngine_TextGenerator_GetCharactersInternal,
    Register_KorvaEngine_TextGenerator_GetLinesInternal,
    Register_KorvaEngine_TextGenerator_GetVerticesArray,
    Register_KorvaEngine_TextGenerator_GetCharactersArray,
    Register_KorvaEngine_TextGenerator_GetLinesArray,
};


// Binding of a call whose native side does not exist yet: raises KorvaEngine.KorvaException naming the call.
template<int kIndex>
void MissingBinding()
{
    // The runtime enters a binding without telling it which call was made, so the index is fixed
    // in the function itself through kIndex: MissingBinding<3> reports kInternalCallNames[3] and
    // nothing else. The names must be plain C strings, as they are formatted with %s. The
    // exception is raised when a script makes the call, not at registration, so an unavailable
    // call that is never used has no effect. Arguments passed by the script are ignored, as the
    // function declares none, and it has no value to return to a caller that expects one.
    Scripting::RaiseBrannocException("The internal call %s is not available in this player.",
                                     kInternalCallNames[kIndex]);
}

// The same underlying type as Registration with a different role: a Registration is called by this
// code at start-up, whereas a Binding is handed to the runtime as an address to be entered when a
// script makes the call. Because both are typedefs of one type, the compiler won't object if a
// pointer of one kind is put where the other belongs.
typedef void (*Binding)();

// The function's argument exists only for its type. Passing an integer_sequence lets the compiler
// deduce kIndices as 0, 1, 2 and so on, which a run-time loop could not do, because a template
// argument must be known at compile time. The parameter stays unnamed since its value is never
// read.
template<int... kIndices>
constexpr auto MakeBindings(std::integer_sequence<int, kIndices...>)
{
    // The pack expands in order, so element i is the address of MissingBinding<i>. With three
    // indices the result is an array of size 3 holding &MissingBinding<0>, &MissingBinding<1> and
    // &MissingBinding<2>. That order is what keeps a placeholder aligned with its name in the
    // registration loop. An empty pack gives a valid array of size zero.
    return std::array<Binding, sizeof...(kIndices)>{&MissingBinding<kIndices>...};
}
}

// Starts again from placeholders each time it is called: a second call would cover the real
// bindings for a while until the later loops put them back. For the same reason, a binding that
// other code registered earlier under a listed name is replaced by the placeholder, and it comes
// back only if one of the two tables registers it. Such extra bindings therefore have to be added
// after this function has run.
void RegisterAllStrippedInternalCalls()
{
    // The count is used as a template argument, so kInternalCallCount must be a non-negative
    // compile-time constant. It also decides how many MissingBinding functions are instantiated:
    // adding a name to the list produces its placeholder with no edit here. The static array is
    // initialised once and reused on later calls. The count must not exceed the number of entries
    // in kInternalCallNames, since both the loop and the placeholders index that array up to count
    // - 1.
    static const auto bindings = MakeBindings(std::make_integer_sequence<int, kInternalCallCount>());
    // The same i selects the name and the function, so the name registered for slot 5 goes with
    // MissingBinding<5>, which reports kInternalCallNames[5]. The runtime's function takes an
    // untyped address, hence the cast from function pointer to const void*, which works on
    // platforms where code and data pointers have the same representation. The size_t cast only
    // matches the array's unsigned index and can't change the value, as i is never negative. A
    // count of zero skips the loop.
    for (int i = 0; i < kInternalCallCount; ++i)
        scripting_add_internal_call(kInternalCallNames[i], reinterpret_cast<const void*>(bindings[(size_t)i]));
    // A later registration under a name replaces the placeholder.
    for (Registration registration : kBindingRegistrations)
        registration();
    // The null test is needed here and not in the loop above, whose strong symbols always have an
    // address. A null row is skipped and the loop carries on: in a program linked without the
    // audio module, rows 0 to 14 are null and do nothing, and row 15, the first physics row, is
    // still tested and run. Stopping at the first null would cut off the modules that follow. For
    // a skipped row nothing is registered, so a script making that call gets the exception from
    // MissingBinding if the name is listed.
    for (Registration registration : kModuleBindingRegistrations)
        if (registration != nullptr)
            registration();
}
