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
# it: module registration functions, device queries, the app shell's folder queries.
korva_library(korva_standins
  DIRS Runtime/UI Classes/Native
  FILES PlatformDependent/iPhonePlayer/SystemInfo.cpp PlatformDependent/iPhonePlayer/iPhoneMisc.cpp
        Classes/Korva/DeviceSettings.cpp
  PUBLIC_DEPS korva_foundation)

# Subsystem 3: the object model.
korva_library(korva_objects
  DIRS Runtime/BaseClasses
  PUBLIC_DEPS korva_foundation)
# The class list in Classes/Native calls every class's registration.
target_link_libraries(korva_standins PRIVATE korva_objects)

# Script runtime layer (the brannoc_ interface) over the Boehm-Demers-Weiser collector; no engine library.
pkg_check_modules(BDWGC REQUIRED IMPORTED_TARGET bdw-gc)
korva_library(korva_scriptruntime
  DIRS Platform/ScriptRuntime
  DEPS PkgConfig::BDWGC)

set(KORVA_GAME_LIBS korva_foundation korva_standins korva_objects korva_scriptruntime)
