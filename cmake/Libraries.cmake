# One static library per subsystem and per platform layer. Dependencies point down this list.

# Subsystem 2: engine foundation.
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
korva_library(korva_foundation
  DIRS Runtime/Allocator Runtime/Utilities Runtime/Threads Runtime/Jobs Runtime/Math Runtime/Geometry
       Runtime/VirtualFileSystem Runtime/File Runtime/Export
  DEPS PkgConfig::UUID)

# The memory manager replaces the global operator new/delete: make sure every program linking the foundation
# takes it, even one that references nothing else of it.
target_link_options(korva_foundation INTERFACE "LINKER:--undefined=_Z16GetMemoryManagerv")

# Stand-ins for services the foundation calls but higher subsystems define, each where its subsystem will put
# it: module registration functions, device queries.
korva_library(korva_standins
  DIRS Runtime/UI Classes/Native
  FILES PlatformDependent/iPhonePlayer/SystemInfo.cpp
  PUBLIC_DEPS korva_foundation)

set(KORVA_GAME_LIBS korva_foundation korva_standins)
