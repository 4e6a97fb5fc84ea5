# The libraries, lowest first; dependencies point down this list:
#   korva_foundation -> platform layers -> korva_engine -> modules -> script code -> korva_shell -> programs.
# The only cycle is the shell and the engine calling each other through the Korva* functions; programs that link
# both use korva_link_shell_and_engine (cmake/Korva.cmake). tests/layout checks this file's rules.

pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(BDWGC REQUIRED IMPORTED_TARGET bdw-gc)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(GLESV2 REQUIRED IMPORTED_TARGET glesv2)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(IMATH REQUIRED IMPORTED_TARGET Imath)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(GLU REQUIRED IMPORTED_TARGET glu)
pkg_check_modules(BOX2D REQUIRED IMPORTED_TARGET box2d)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(OpenSSL REQUIRED)

# Subsystem 2, the engine foundation, with the few platform files it calls itself:
# - PlatformSemaphore.cpp: the semaphore under the foundation's threads and job queue;
# - SystemInfo.cpp: the core count (job queue) and the cache folder (file utilities);
# - iPhoneMisc.cpp: the backup flag of written files (file utilities);
# - DeviceSettings.cpp: the application, library and caches folders (local file system), the processor count, the
#   font folders and the backup flag, all over POSIX. The device queries that need the UIKit layer are the shell's.
set(KORVA_FOUNDATION_DIRS Runtime/Allocator Runtime/Utilities Runtime/Threads Runtime/Jobs Runtime/Math
    Runtime/Geometry Runtime/VirtualFileSystem Runtime/File)
set(KORVA_FOUNDATION_FILES PlatformDependent/iPhonePlayer/PlatformSemaphore.cpp
    PlatformDependent/iPhonePlayer/SystemInfo.cpp PlatformDependent/iPhonePlayer/iPhoneMisc.cpp
    Classes/Korva/DeviceSettings.cpp)
korva_library(korva_foundation
  DIRS ${KORVA_FOUNDATION_DIRS}
  FILES ${KORVA_FOUNDATION_FILES}
  DEPS PkgConfig::UUID PkgConfig::GLU)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  # The lock-free containers swap 16-byte tagged pointers with cmpxchg16b, inlined in their headers.
  target_compile_options(korva_foundation PUBLIC -mcx16)
endif()
# The memory manager replaces the global operator new/delete: make sure every program linking the foundation
# takes it, even one that references nothing else of it.
target_link_options(korva_foundation INTERFACE "LINKER:--undefined=_Z16GetMemoryManagerv")

# Our layers in place of platform interfaces Linux does not have, one library each, below the engine.
# URL connections run on libcurl; no curl type appears in its headers. libcurl is opened on the first connection
# (CurlLibrary.cpp), not linked: a run without connections does not load it and the libraries it needs. SDL2, under
# the window and the game controllers, is opened the same way (SDLLibrary.cpp): a headless run with no controller
# to find does not load it.
set(KORVA_SDL2_INCLUDES $<TARGET_PROPERTY:PkgConfig::SDL2,INTERFACE_INCLUDE_DIRECTORIES>)
korva_library(korva_layer_foundation
  DIRS Platform/Foundation
  PUBLIC_DEPS korva_foundation
  DEPS ${CMAKE_DL_LIBS})
target_include_directories(korva_layer_foundation PRIVATE
  $<TARGET_PROPERTY:PkgConfig::CURL,INTERFACE_INCLUDE_DIRECTORIES> ${KORVA_SDL2_INCLUDES})
korva_library(korva_layer_metal
  DIRS Platform/Metal
  PUBLIC_DEPS korva_layer_foundation)
# Nothing calls the device by name at link time: the shell looks it up in the running process.
target_link_options(korva_layer_metal INTERFACE
  "LINKER:--undefined=MTLCreateSystemDefaultDevice" "LINKER:--export-dynamic-symbol=MTLCreateSystemDefaultDevice")
korva_library(korva_layer_quartzcore
  DIRS Platform/QuartzCore
  PUBLIC_DEPS korva_layer_foundation korva_layer_metal PkgConfig::EGL PkgConfig::GLESV2
  DEPS PkgConfig::PNG)
korva_library(korva_layer_uikit
  DIRS Platform/UIKit
  PUBLIC_DEPS korva_layer_quartzcore
  DEPS PkgConfig::PNG PkgConfig::JPEG)
target_include_directories(korva_layer_uikit PRIVATE ${KORVA_SDL2_INCLUDES})
# Network reachability (no platform service here: the machine's interfaces are asked).
korva_library(korva_layer_systemconfiguration
  DIRS Platform/SystemConfiguration)
# The rigid-body kit over Bullet; the physics module is its one user. No Bullet type appears in its headers.
korva_library(korva_layer_rigidbodykit
  DIRS Platform/RigidBodyKit
  PUBLIC_DEPS korva_foundation
  DEPS PkgConfig::BULLET)
# The audio kit: our software mixer and unit graph; its device and loopback outputs over OpenAL Soft, its decoders
# over libsndfile. No OpenAL or libsndfile type appears in its headers.
korva_library(korva_layer_audiokit
  DIRS Platform/AudioKit
  PUBLIC_DEPS korva_foundation
  DEPS PkgConfig::OPENAL PkgConfig::SNDFILE)
# The imaging kit: format-converting copies, scaling, flips and clears of pixel surfaces (half channels through Imath).
korva_library(korva_layer_imaging
  DIRS Platform/Imaging
  DEPS PkgConfig::IMATH)
# The realtime GI kit: its GUIDs, allocator hook and stream, precomputed data kinds and their readers and writers.
korva_library(korva_layer_gikit
  DIRS Platform/GIKit)
# The procedural-texture kit: package linking, input values and generated images (RGBA8 and flat PVRTC blocks).
korva_library(korva_layer_proceduraltexturekit
  DIRS Platform/ProceduralTextureKit)
# Stand-ins for the platform services (native-services plug-in, advertisement mediation): journals and outcomes,
# no network. Results go through the engine's KorvaSendMessage, resolved when a program links the engine.
korva_library(korva_layer_services
  DIRS Platform/Services
  PUBLIC_DEPS korva_foundation)
# The game service: a scripted stand-in for the platform's, absent unless a test installs it.
korva_library(korva_layer_gamekit
  DIRS Platform/GameKit
  PUBLIC_DEPS korva_layer_foundation korva_layer_uikit)
# Motion, location and game controllers: no sensors or location here (tests switch them on and feed samples);
# game controllers over SDL2's game-controller API (opened when a pad can exist), no SDL type in its headers.
korva_library(korva_layer_coremotion
  DIRS Platform/CoreMotion
  PUBLIC_DEPS korva_layer_foundation)
target_include_directories(korva_layer_coremotion PRIVATE ${KORVA_SDL2_INCLUDES})
# Full-screen movie playback (the platform's media player view controller): no media here, a presented movie
# finishes on the next run-loop turn unless a test holds it. Media playback and capture (AVFoundation, CoreMedia,
# CoreVideo as the shell uses them): test clips and test cameras of generated frames; its texture cache uploads pixel
# buffers into OpenGL ES textures of the caller's share group.
korva_library(korva_layer_avfoundation
  DIRS Platform/AVFoundation
  PUBLIC_DEPS korva_layer_uikit)
# The platform's banner and interstitial advertisements: they never load; tests drive their delegate messages.
korva_library(korva_layer_iad
  DIRS Platform/iAd
  PUBLIC_DEPS korva_layer_uikit)
# The store's product sheet: present unless a test switches it off; product loads fail unless a test says otherwise.
korva_library(korva_layer_storekit
  DIRS Platform/StoreKit
  PUBLIC_DEPS korva_layer_uikit)
# The script runtime (the brannoc_ interface) over the Boehm-Demers-Weiser collector, its class library's XML reader
# over libxml2 and cryptography over OpenSSL; it needs no engine library.
korva_library(korva_scriptruntime
  DIRS Platform/ScriptRuntime
  DEPS PkgConfig::BDWGC PkgConfig::LIBXML2 OpenSSL::Crypto)

# The engine core: every Runtime/ area that is neither the foundation nor a module, the device layer
# (PlatformDependent/) and the engine's generated registration lists (Classes/Native: classes, internal calls,
# modules), which the engine calls itself.
set(KORVA_MODULES
  "korva_ui:RegisterModule_UI,Register_KorvaEngine_Canvas_get_renderMode:Runtime/UI,artifacts/generated/common/modules/UI"
  "korva_text:RegisterModule_TextRendering,Register_KorvaEngine_TextMesh_get_text:Runtime/TextRendering,artifacts/generated/common/modules/TextRendering"
  "korva_physics:RegisterModule_Physics,Register_KorvaEngine_Physics_INTERNAL_CALL_Internal_Raycast:Runtime/Dynamics,artifacts/generated/common/modules/Physics:korva_layer_rigidbodykit"
  "korva_animation:RegisterModule_Animation,Register_KorvaEngine_AnimationCurve_Cleanup:Runtime/Animation,Runtime/talvine,artifacts/generated/common/modules/Animation"
  "korva_audio:RegisterModule_Audio,Register_KorvaEngine_AudioClip_get_length:Runtime/Audio,artifacts/generated/common/modules/Audio:korva_layer_audiokit,korva_animation"
  "korva_terrain:RegisterModule_Terrain:Runtime/Terrain"
  "korva_particles:RegisterModule_ParticleSystem,RegisterModule_ParticlesLegacy,Register_KorvaEngine_ParticleSystem_get_startDelay:Runtime/ParticleSystem,Runtime/ParticlesLegacy,artifacts/generated/common/modules/Particles:korva_terrain"
  "korva_physics2d:RegisterModule_Physics2D,Register_KorvaEngine_Physics2D_INTERNAL_CALL_Internal_Raycast:Runtime/Physics2D,artifacts/generated/common/modules/Physics2D")
set(module_dirs)
foreach(entry ${KORVA_MODULES})
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 2 dirs)
  string(REPLACE "," ";" dirs "${dirs}")
  list(APPEND module_dirs ${dirs})
endforeach()
file(GLOB runtime_dirs LIST_DIRECTORIES true RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/Runtime/*")
set(KORVA_ENGINE_DIRS)
foreach(dir ${runtime_dirs})
  if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${dir}" AND NOT dir IN_LIST KORVA_FOUNDATION_DIRS
     AND NOT dir IN_LIST module_dirs)
    list(APPEND KORVA_ENGINE_DIRS "${dir}")
  endif()
endforeach()
list(SORT KORVA_ENGINE_DIRS)
korva_library(korva_engine
  DIRS ${KORVA_ENGINE_DIRS} PlatformDependent Classes/Native artifacts/generated/common/runtime
  EXCLUDE ${KORVA_FOUNDATION_FILES}
  PUBLIC_DEPS korva_foundation korva_layer_foundation korva_layer_uikit korva_layer_metal
              korva_layer_systemconfiguration korva_layer_imaging korva_layer_gikit korva_layer_proceduraltexturekit
              korva_layer_gamekit
              korva_scriptruntime PkgConfig::GLESV2 PkgConfig::EGL PkgConfig::PNG
  DEPS OpenSSL::Crypto PkgConfig::IMATH PkgConfig::JPEG)
# Batched, the engine brings whole batches into a program that needs one of their functions: programs without the
# shell get the shell's callbacks from weak fallbacks (PlatformDependent/iPhonePlayer/Shell*Fallbacks.cpp), and
# programs over the engine double take the double's definitions first (korva_test_executable); the player and the
# graphics device set-up keep an object each (KORVA_UNITY_BOUNDARY_FILES), so that programs built without the player
# do not get it through a batch. Batches of 16 take about half the engine's compile time of its sources one by one,
# but every program then links whole batches, and on two cores the CI build was no faster (1,346 s against 1,316 s);
# touching one source recompiles its batch. Off by default: the engine's sources keep one object each.
option(KORVA_UNITY_ENGINE "Compile the engine in batches of sources too" OFF)
# The GUI styles and their bindings name the text module's font, the mesh filter the particle module's mesh
# emitter and the skinned mesh renderer the physics module's cloth, only through pointers checked by class; the
# dynamic-type checks would name those classes' type information, which programs without the module lack.
if(KORVA_SANITIZE STREQUAL "address")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/Runtime/IMGUI/GUIStyle.cpp"
    "${PROJECT_SOURCE_DIR}/Runtime/Graphics/MeshFilter.cpp"
    "${PROJECT_SOURCE_DIR}/Runtime/Graphics/Mesh/SkinnedMeshRenderer.cpp"
    "${PROJECT_SOURCE_DIR}/artifacts/generated/common/runtime/GUIStyleBindings.gen.cpp"
    PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
endif()
if(NOT KORVA_UNITY_ENGINE)
  set_target_properties(korva_engine PROPERTIES UNITY_BUILD OFF)
else()
  set_target_properties(korva_engine PROPERTIES UNITY_BUILD_BATCH_SIZE ${KORVA_UNITY_ENGINE_BATCH})
endif()
# The module list is reached only through the foundation's module manager.
target_link_options(korva_engine INTERFACE "LINKER:--undefined=_Z39RegisterStaticallyLinkedModulesGranularv")
# The LZMA decoder of web streams: the SDK sources of Debian's lzma-dev, compiled as C.
set(KORVA_LZMA_DECODER_SOURCE "/usr/include/lzma/LzmaDec.c")
if(NOT EXISTS "${KORVA_LZMA_DECODER_SOURCE}")
  message(FATAL_ERROR "${KORVA_LZMA_DECODER_SOURCE} is missing: install lzma-dev (scripts/install-deps)")
endif()
target_sources(korva_engine PRIVATE "${KORVA_LZMA_DECODER_SOURCE}")
set_source_files_properties("${KORVA_LZMA_DECODER_SOURCE}" PROPERTIES LANGUAGE C SKIP_UNITY_BUILD_INCLUSION ON)
# The shader text grammar: bison writes the parser into the build folder; it is built with the engine.
find_package(BISON 3.0 REQUIRED)
set(KORVA_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${KORVA_GENERATED_DIR}/Runtime/Shaders/ShaderParser")
BISON_TARGET(ShaderGrammar "${PROJECT_SOURCE_DIR}/Runtime/Shaders/ShaderParser/ShaderGrammar.y"
  "${KORVA_GENERATED_DIR}/Runtime/Shaders/ShaderParser/ShaderGrammar.cpp"
  DEFINES_FILE "${KORVA_GENERATED_DIR}/Runtime/Shaders/ShaderParser/ShaderGrammar.h"
  COMPILE_FLAGS "-Wall")
target_sources(korva_engine PRIVATE ${BISON_ShaderGrammar_OUTPUT_SOURCE})
# The generated parser's macros must not reach the sources batched after it.
set_source_files_properties(${BISON_ShaderGrammar_OUTPUT_SOURCE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(korva_engine PUBLIC "${KORVA_GENERATED_DIR}")
# The engine's most included headers, compiled once for all its C++ sources (about a tenth off the engine's
# compile time). The sources compiled with options of their own would not match it: they include the headers
# themselves.
set(KORVA_ENGINE_PCH_HEADERS
  <algorithm> <cmath> <cstdio> <cstring> <functional> <map> <memory> <string> <vector>
  Runtime/Utilities/LogAssert.h Runtime/Allocator/MemoryMacros.h Runtime/GfxDevice/GfxDevice.h
  Runtime/Scripting/Backend/ScriptingBackendApi.h Runtime/Shaders/GraphicsCaps.h Runtime/Scripting/Scripting.h
  Runtime/Utilities/TextUtilities.h Runtime/Serialize/TransferFunctions/SerializeTransfer.h
  Runtime/BaseClasses/ClassRegistration.h Runtime/BaseClasses/GameObject.h Runtime/Shaders/ShaderPassContext.h
  Runtime/Scripting/ScriptingManager.h Runtime/Shaders/Shader.h Runtime/Camera/Camera.h Runtime/Shaders/Material.h)
korva_precompile_headers(korva_engine ${KORVA_ENGINE_PCH_HEADERS})
# OpenSSL's UI type meets the engine's UI namespace; the generated parser has names of its own.
set_source_files_properties("${PROJECT_SOURCE_DIR}/PlatformDependent/CommonWebPlugin/KorvaWebStream.cpp"
  "${PROJECT_SOURCE_DIR}/PlatformDependent/iPhonePlayer/AppleHelpers.cpp" ${BISON_ShaderGrammar_OUTPUT_SOURCE}
  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
get_target_property(engine_sources korva_engine SOURCES)
foreach(f ${engine_sources})
  get_source_file_property(own_options "${f}" COMPILE_OPTIONS)
  if(own_options)
    set_source_files_properties("${f}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endforeach()

# Module libraries: one per registered module whose code exists ("library:registrations:folders[:deps]").
# A module's script bindings (artifacts/generated/common/modules/<Module>) are registered by the engine's
# internal-call list; the first of them among the registrations pulls their file in.
foreach(entry ${KORVA_MODULES})
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 registration)
  string(REPLACE "," ";" registration "${registration}")
  list(GET parts 2 dirs)
  string(REPLACE "," ";" dirs "${dirs}")
  # An optional fourth field: the libraries below the engine the module uses.
  set(deps)
  list(LENGTH parts part_count)
  if(part_count GREATER 3)
    list(GET parts 3 deps)
    string(REPLACE "," ";" deps "${deps}")
  endif()
  set(has_sources FALSE)
  foreach(dir ${dirs})
    file(GLOB_RECURSE found "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
    if(found)
      set(has_sources TRUE)
    endif()
  endforeach()
  if(has_sources)
    korva_module(${name} REGISTRATION ${registration} DIRS ${dirs} DEPS ${deps})
  endif()
endforeach()
# The text module opens fonts and renders glyphs with FreeType; no FreeType type appears in its public headers.
target_link_libraries(korva_text PRIVATE PkgConfig::FREETYPE)
# The 2D physics module runs on Debian's Box2D, used as it is installed.
target_link_libraries(korva_physics2d PRIVATE PkgConfig::BOX2D)

# Script code, above the engine and the modules: the script-facing engine API and the game's scripts.
korva_library(korva_scriptapi
  DIRS KorvaEngine KorvaEngine.UI
  PUBLIC_DEPS korva_engine)
korva_library(korva_game
  DIRS Game
  PUBLIC_DEPS korva_layer_services korva_scriptapi)
# Under libFuzzer's coverage, clang 14 cannot place the function-type check's prologue data of a coroutine's split
# parts ("Cannot represent a difference across sections"): the fuzz build leaves that one check out of the
# libraries that hold the script coroutines.
if(KORVA_BUILD_FUZZ AND KORVA_SANITIZE STREQUAL "address")
  target_compile_options(korva_scriptapi PRIVATE -fno-sanitize=function)
  target_compile_options(korva_game PRIVATE -fno-sanitize=function)
endif()

# Subsystem 1: the app shell. It reaches the engine only through the Korva* functions (see
# korva_link_shell_and_engine); tests link it alone over an engine double.
korva_library(korva_shell
  FLAT_DIRS Classes
  DIRS Classes/Korva Classes/UI Classes/PluginBase Classes/Quillfen
  EXCLUDE Classes/main.cpp Classes/UI/HeadlessKeyboard.cpp ${KORVA_FOUNDATION_FILES}
  PUBLIC_DEPS korva_layer_uikit korva_layer_metal korva_layer_coremotion korva_layer_avfoundation korva_layer_iad
              korva_layer_storekit korva_foundation ${CMAKE_DL_LIBS}
  DEPS OpenSSL::Crypto PkgConfig::UUID)
# The application delegate's object registers its class and the movie hooks while the program loads.
target_link_options(korva_shell INTERFACE "LINKER:--undefined=KorvaGetGLView")
# The same for its graphics, orientation and sensor callbacks.
foreach(callback KorvaGfxInitedCallback KorvaPresentContextCallback KorvaFramerateChangeCallback
        KorvaInitMainScreenRenderingCallback KorvaGetDataContextEAGL KorvaGetMainScreenContextGLES KorvaGetContextEAGL
        KorvaMakeCurrentContextEAGL KorvaNotifyAutoOrientationChange KorvaCoreMotionStart KorvaUpdateGyroData
        KorvaUpdateJoystickData KorvaGetMetalBundle KorvaGetMetalDevice KorvaGetMetalCommandQueue
        KorvaStartFrameRendering)
  target_link_options(korva_shell INTERFACE "LINKER:--undefined=${callback}")
endforeach()
# The shell's device answers replace the engine's weak ones for programs without the shell.
target_link_options(korva_shell INTERFACE "LINKER:--undefined=KorvaDeviceModel")
# The same for its camera functions (the engine's fallbacks list no camera).
target_link_options(korva_shell INTERFACE "LINKER:--undefined=KorvaInitCameraCapture")
# The engine's web requests reach the shell's connections by weak references, which pull nothing in by themselves.
target_link_options(korva_shell INTERFACE "LINKER:--undefined=KorvaStartWWWConnectionGet")
# The same for the engine's on-screen keyboard requests.
target_link_options(korva_shell INTERFACE "LINKER:--undefined=KorvaKeyboard_Show")
# The game's scripts reach the cross-promotion functions by a weak C reference, which pulls nothing in by itself.
target_link_options(korva_shell INTERFACE "LINKER:--undefined=FacebookLikeBtn")

# The data builder's serialized-file writer and its content; never linked into the game.
korva_library(korva_datawriter
  DIRS Tools/DataWriter
  PUBLIC_DEPS korva_engine)
# The builder writes the settings of the modules it links (the physics, 2D physics and audio managers') and their
# assets (fonts); scenes may hold particle systems and canvases, whose shaders it writes. It runs the game's script
# assembly to write script assets and the fields of script components.
korva_library(korva_databuilder
  DIRS Tools/DataBuilder
  EXCLUDE Tools/DataBuilder/main.cpp
  PUBLIC_DEPS korva_datawriter korva_ui korva_physics korva_audio korva_text korva_terrain korva_particles korva_physics2d korva_game
              korva_animation)

# Not batched either: tests take single builders from it (a batch holding the script start-up would bring the whole
# engine start, and through it the shell's functions, into a test that writes one file).
set_target_properties(korva_datawriter korva_databuilder PROPERTIES UNITY_BUILD OFF)

# The keyboard answers of a program that links the engine without the shell (the headless runner, the data builder,
# player tests): no keyboard ever shows. Such programs compile this file themselves; the shell has its own keyboard.
set(KORVA_HEADLESS_KEYBOARD "${PROJECT_SOURCE_DIR}/Classes/UI/HeadlessKeyboard.cpp")
