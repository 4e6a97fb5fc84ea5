# One static library per subsystem and per platform layer. Dependencies point down this list.

# Subsystem 2: engine foundation.
korva_library(korva_foundation
  DIRS Runtime/Allocator Runtime/Utilities Runtime/Threads Runtime/Jobs Runtime/Math Runtime/Geometry
       Runtime/VirtualFileSystem Runtime/File Runtime/Export)

# The memory manager replaces the global operator new/delete: make sure every program linking the foundation
# takes it, even one that references nothing else of it.
target_link_options(korva_foundation INTERFACE "LINKER:--undefined=_Z16GetMemoryManagerv")

# Stand-ins for functions the foundation declares but higher subsystems define (module registration, the app
# shell's folder queries, device services); each sits where its subsystem will put it and is replaced there.
korva_library(korva_standins
  DIRS Runtime/UI Classes/Native
  FILES Classes/Korva/DeviceSettings.cpp PlatformDependent/iPhonePlayer/iPhoneMisc.cpp
  PUBLIC_DEPS korva_foundation)

set(KORVA_GAME_LIBS korva_foundation korva_standins)
