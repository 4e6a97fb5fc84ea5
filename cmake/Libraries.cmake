# One static library per subsystem and per platform layer. Dependencies point down this list.

# Subsystem 2: engine foundation. The platform semaphore belongs to subsystem 5's folder but is built here, so
# that the foundation's threads do not depend upwards.
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
korva_library(korva_foundation
  DIRS Runtime/Allocator Runtime/Utilities Runtime/Threads Runtime/Jobs Runtime/Math Runtime/Geometry
       Runtime/VirtualFileSystem Runtime/File Runtime/Export
  FILES PlatformDependent/iPhonePlayer/PlatformSemaphore.cpp
  DEPS PkgConfig::UUID)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  # The lock-free containers swap 16-byte tagged pointers with cmpxchg16b, inlined in their headers.
  target_compile_options(korva_foundation PUBLIC -mcx16)
endif()

# The memory manager replaces the global operator new/delete: make sure every program linking the foundation
# takes it, even one that references nothing else of it.
target_link_options(korva_foundation INTERFACE "LINKER:--undefined=_Z16GetMemoryManagerv")

# Stand-ins for services the foundation calls but higher subsystems define, each where its subsystem will put
# it: module registration functions, the app shell's folder and device queries. With them, the device layer's
# queries the foundation calls, the platform-event flags the player loop delivers and the keyboard request level
# loading hides (they need only the shell).
korva_library(korva_standins
  DIRS Runtime/UI Classes/Native
  EXCLUDE Classes/Native/RegisterAllStrippedInternalCalls.cpp # the scripting bridge's
  FILES PlatformDependent/iPhonePlayer/SystemInfo.cpp PlatformDependent/iPhonePlayer/iPhoneMisc.cpp
        PlatformDependent/iPhonePlayer/iPhonePlatformEvents.cpp PlatformDependent/iPhonePlayer/KeyboardOnScreen.cpp
        Classes/Korva/DeviceSettings.cpp Classes/UI/KeyboardStandIn.cpp
  PUBLIC_DEPS korva_foundation)

# Subsystem 4's byte layer, transfer functions and type trees; the object model's transfer entries use them.
# The helpers that work on whole objects (type-tree generation, copies, reference collection), the serialized-file
# reader, the persistent manager and the awake-from-load queue need the object model and are built with it.
korva_library(korva_serialize
  DIRS Runtime/Serialize Runtime/Serialize/SerializationCaching Runtime/Serialize/TransferFunctions
       Runtime/Serialize/Blobification
  EXCLUDE Runtime/Serialize/TransferUtility.cpp Runtime/Serialize/SerializedFile.cpp
          Runtime/Serialize/PersistentManager.cpp Runtime/Serialize/AwakeFromLoadQueue.cpp
  PUBLIC_DEPS korva_foundation)

# Foundation's layer (bundles, run loop, user defaults, the machine clock) needs only the engine foundation; the
# engine's preferences and clock are written over it.
korva_library(korva_layer_foundation
  DIRS Platform/Foundation
  PUBLIC_DEPS korva_foundation)

# Subsystem 3: the object model. The player preferences (subsystem 5's, over the user defaults) are built here:
# the preference helpers and player clean-up of the object model call them.
# Start-up, shutdown and the player loop (in Runtime/Misc too) are built in korva_player, above every subsystem.
set(KORVA_PLAYER_SOURCES
  Runtime/Misc/LevelLoading.cpp Runtime/Misc/Player.cpp Runtime/Misc/PlayerLoop.cpp Runtime/Misc/Plugins.cpp
  Runtime/Misc/LoadLevelOperation.cpp Runtime/Misc/SaveAndLoadHelper.cpp)
korva_library(korva_objects
  DIRS Runtime/BaseClasses Runtime/GameCode Runtime/Misc
  EXCLUDE ${KORVA_PLAYER_SOURCES}
          Runtime/Misc/CaptureScreenshot.cpp # in korva_screenshot, with the graphics stand-ins it draws on
  FILES Runtime/Graphics/Transform.cpp Runtime/Serialize/TransferUtility.cpp Runtime/Serialize/SerializedFile.cpp
        Runtime/Serialize/PersistentManager.cpp Runtime/Serialize/AwakeFromLoadQueue.cpp
        PlatformDependent/iPhonePlayer/PlayerPrefs.cpp
  PUBLIC_DEPS korva_foundation korva_serialize korva_layer_foundation)
# Subsystem 5's engine side (input and time) with the engine's real-time clock. The object model reads the time
# manager only through manager-context slot 7 and the manager's inline accessors, so it needs no link to this
# library.
korva_library(korva_input
  DIRS Runtime/Input
  EXCLUDE Runtime/Input/SimulateInputEvents.cpp # with the touch layer, whose touches it reads
  FILES PlatformDependent/iPhonePlayer/TimeSinceStartup.cpp
  PUBLIC_DEPS korva_objects korva_layer_foundation)

# Subsystem 12's settings managers, and subsystem 11's renderers: stand-ins until cameras, lighting and render
# settings are built.
korva_library(korva_camera
  DIRS Runtime/Camera
  FILES Runtime/Graphics/Renderer.cpp Runtime/Graphics/MeshRenderer.cpp
  PUBLIC_DEPS korva_objects)

# The class list in Classes/Native calls every class's registration.
target_link_libraries(korva_standins PRIVATE korva_objects korva_input korva_camera)
# The foundation's file utilities call the stand-ins' device and folder queries; the persistent manager pulls them
# into every program of the object model.
target_link_libraries(korva_foundation INTERFACE korva_standins)
set_property(TARGET korva_objects PROPERTY LINK_INTERFACE_MULTIPLICITY 3)

# Script runtime layer (the brannoc_ interface) over the Boehm-Demers-Weiser collector; no engine library.
pkg_check_modules(BDWGC REQUIRED IMPORTED_TARGET bdw-gc)
korva_library(korva_scriptruntime
  DIRS Platform/ScriptRuntime
  DEPS PkgConfig::BDWGC)

# Subsystem 6: the engine's side of the script runtime, the script manager, internal-call registration.
korva_library(korva_scripting
  DIRS Runtime/Scripting Runtime/Scripting/Backend Runtime/Scripting/Backend/Brannoc
       Runtime/Brannoc Runtime/Brannoc/SerializationBackend_DirectMemoryAccess
  FILES Classes/Native/RegisterAllStrippedInternalCalls.cpp
  PUBLIC_DEPS korva_objects korva_scriptruntime)
# Objects keep their script wrappers through the scripting interface.
target_link_libraries(korva_objects PUBLIC korva_scripting)
# A library entering the cycle late (the screenshot capture) needs one more pass over it.

# Our layers in place of the platform interfaces the app shell is written against.
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(GLESV2 REQUIRED IMPORTED_TARGET glesv2)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)

korva_library(korva_layer_quartzcore
  DIRS Platform/QuartzCore
  PUBLIC_DEPS korva_layer_foundation PkgConfig::EGL PkgConfig::GLESV2
  DEPS PkgConfig::PNG)

korva_library(korva_layer_uikit
  DIRS Platform/UIKit
  PUBLIC_DEPS korva_layer_quartzcore
  DEPS PkgConfig::SDL2)

korva_library(korva_layer_metal
  DIRS Platform/Metal
  PUBLIC_DEPS korva_layer_foundation)
# Nothing calls the device by name at link time: the shell looks it up in the running process.
target_link_options(korva_layer_metal INTERFACE
  "LINKER:--undefined=MTLCreateSystemDefaultDevice" "LINKER:--export-dynamic-symbol=MTLCreateSystemDefaultDevice")

# Subsystem 1: the app shell. It reaches the engine only through the Korva* functions; whoever links it supplies
# them (the engine, or a test's double).
korva_library(korva_shell
  DIRS Classes Classes/Korva Classes/UI
  EXCLUDE Classes/main.cpp
          Classes/Korva/DeviceSettings.cpp # stand-in, built in korva_standins for the foundation's tests
          Classes/UI/KeyboardStandIn.cpp # stand-in, built in korva_standins with the keyboard request
  PUBLIC_DEPS korva_layer_uikit korva_layer_metal ${CMAKE_DL_LIBS})
# The application delegate's object registers its class and the movie hooks while the program loads.
target_link_options(korva_shell INTERFACE "LINKER:--undefined=KorvaGetGLView")

# Network reachability (no platform service here: the machine's interfaces are asked).
korva_library(korva_layer_systemconfiguration
  DIRS Platform/SystemConfiguration)

# Subsystem 9: the graphics device. Stand-in until it is built: read-back and finish over the current OpenGL ES
# context, and the OpenGL ES surface records of the app shell's buffers.
korva_library(korva_gfxdevice
  DIRS Runtime/GfxDevice Runtime/GfxDevice/opengles
  PUBLIC_DEPS korva_foundation PkgConfig::GLESV2)

# Subsystem 3's screenshot capture, over the image, texture, camera and GUI stand-ins of subsystems 11-13.
korva_library(korva_screenshot
  FILES Runtime/Misc/CaptureScreenshot.cpp Runtime/Graphics/Image.cpp Runtime/Graphics/ImageConversion.cpp
  PUBLIC_DEPS korva_camera korva_objects korva_gfxdevice
  DEPS PkgConfig::PNG)

# Subsystem 5's touch and sensor layer. It reads the platform's touches and views, so it sits above korva_input
# and the UIKit layer; the player calls its input hooks, so it sits below korva_player. The input manager and the
# GUI queue stay in korva_input, which the class list links. The mouse simulated from touches (Runtime/Input) is
# built here: it only reads the touch snapshot and writes the input manager's mouse state and the GUI queue.
korva_library(korva_platform_input
  FILES PlatformDependent/iPhonePlayer/iPhoneInput.cpp Runtime/Input/SimulateInputEvents.cpp
  PUBLIC_DEPS korva_input korva_layer_uikit korva_foundation)

# Subsystem 5's engine interface, native-to-script messages and device layer: screen manager, GLES context glue
# with the graphics device's creation, reachability, idle timer, helpers. The engine interface and the shell call
# each other through the Korva* functions: the one two-way link, resolved by whoever links both (the game links
# korva_shell, subsystem 5's tests the shell doubles of tests/fakes). The device queries the foundation calls (SystemInfo.cpp,
# iPhoneMisc.cpp) are built in korva_standins with the shell's device-query stand-ins, so the foundation's tests
# link without this library.
find_package(OpenSSL REQUIRED)
korva_library(korva_platform
  FILES PlatformDependent/iPhonePlayer/KorvaEngineInterface.cpp
        PlatformDependent/iPhonePlayer/GfxDeviceSetupGLES.cpp
        PlatformDependent/iPhonePlayer/ScreenManagerIPhone.cpp PlatformDependent/iPhonePlayer/ContextGLES.cpp
        PlatformDependent/iPhonePlayer/AppleHelpers.cpp PlatformDependent/iPhonePlayer/iPhonePlatform.cpp
  PUBLIC_DEPS korva_platform_input korva_input korva_foundation korva_gfxdevice korva_layer_uikit
              korva_layer_systemconfiguration PkgConfig::GLESV2
  DEPS OpenSSL::Crypto)

# The serialized-file writer of the data builder; never linked into the game.
korva_library(korva_datawriter
  FILES Tools/DataBuilder/SerializedFileWriter.cpp
  PUBLIC_DEPS korva_objects korva_serialize korva_foundation)

# The data builder's content and build steps; the DataBuilder program and its tests link it.
korva_library(korva_databuilder
  DIRS Tools/DataBuilder
  EXCLUDE Tools/DataBuilder/SerializedFileWriter.cpp Tools/DataBuilder/main.cpp
  PUBLIC_DEPS korva_datawriter korva_input korva_objects korva_serialize korva_foundation korva_standins)

# Subsystem 5's native-to-script messages: the player loop delivers them, so they sit below it.
korva_library(korva_webscripting
  DIRS PlatformDependent/CommonWebPlugin
  PUBLIC_DEPS korva_scripting korva_objects korva_foundation)

# Engine start-up, shutdown and the player loop: they call into nearly every subsystem, so they sit above all of
# them. The program linking it supplies the shell's frame-rate callback, and for the touch layer's input hooks the
# shell's rendering view and controller poll.
korva_library(korva_player
  FILES ${KORVA_PLAYER_SOURCES}
  PUBLIC_DEPS korva_screenshot korva_standins korva_camera korva_platform_input korva_input korva_scripting korva_objects korva_serialize
              korva_gfxdevice korva_foundation korva_webscripting)

# The headless runner: start-up, N frames and shutdown over a data folder.
add_executable(korva_engine_run Tools/EngineRunner/main.cpp)
# The foundation calls stand-ins of higher subsystems: the group resolves the cycle.
target_link_libraries(korva_engine_run PRIVATE
  "$<LINK_GROUP:RESCAN,korva_player,korva_screenshot,korva_webscripting,korva_standins,korva_camera,korva_platform_input,korva_layer_uikit,korva_layer_quartzcore,korva_layer_foundation,korva_input,korva_scripting,korva_objects,korva_serialize,korva_gfxdevice,korva_foundation>")

# The engine interface (korva_platform) starts and runs the player: whoever links its functions links the player.
set(KORVA_ENGINE_GROUP korva_platform korva_player korva_webscripting korva_screenshot korva_standins korva_camera
    korva_platform_input korva_layer_metal korva_layer_systemconfiguration korva_layer_uikit korva_layer_quartzcore
    korva_layer_foundation korva_input korva_scripting
    korva_objects korva_serialize korva_gfxdevice korva_foundation)
set(KORVA_GAME_LIBS korva_foundation korva_standins korva_serialize korva_objects korva_input korva_scripting korva_scriptruntime
    korva_screenshot)
