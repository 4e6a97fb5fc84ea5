# One static library per subsystem and per platform layer. Dependencies point down this list.

# Subsystem 2: engine foundation. The platform semaphore belongs to subsystem 5's folder but is built here, so
# that the foundation's threads do not depend upwards.
korva_library(korva_foundation
  DIRS Runtime/Allocator Runtime/Utilities Runtime/Threads Runtime/Jobs Runtime/Math Runtime/Geometry
       Runtime/VirtualFileSystem Runtime/File Runtime/Export
  FILES PlatformDependent/iPhonePlayer/PlatformSemaphore.cpp)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  # The lock-free containers swap 16-byte tagged pointers with cmpxchg16b, inlined in their headers.
  target_compile_options(korva_foundation PUBLIC -mcx16)
endif()

# The memory manager replaces the global operator new/delete: make sure every program linking the foundation
# takes it, even one that references nothing else of it.
target_link_options(korva_foundation INTERFACE "LINKER:--undefined=_Z16GetMemoryManagerv")

# Stand-ins for functions the foundation declares but higher subsystems define (module registration, the app
# shell's folder queries, device services); each sits where its subsystem will put it and is replaced there.
korva_library(korva_standins
  DIRS Runtime/UI Classes/Native
  FILES Classes/Korva/DeviceSettings.cpp PlatformDependent/iPhonePlayer/iPhoneMisc.cpp
  PUBLIC_DEPS korva_foundation)

# Script runtime layer (the brannoc_ interface) over the Boehm-Demers-Weiser collector; no engine library.
pkg_check_modules(BDWGC REQUIRED IMPORTED_TARGET bdw-gc)
korva_library(korva_scriptruntime
  DIRS Platform/ScriptRuntime
  DEPS PkgConfig::BDWGC)

set(KORVA_GAME_LIBS korva_foundation korva_standins korva_scriptruntime)
