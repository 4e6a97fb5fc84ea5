# One static library per subsystem and per platform layer. Dependencies point down this list.

# Subsystem 2: engine foundation.
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
korva_library(korva_foundation
  DIRS Runtime/Allocator Runtime/Utilities Runtime/Threads Runtime/Jobs Runtime/Math Runtime/Geometry
       Runtime/VirtualFileSystem Runtime/File Runtime/Export
  DEPS PkgConfig::UUID)

# Stand-ins for services of subsystems that are not built yet, each where its subsystem will put it.
korva_library(korva_standins
  FILES PlatformDependent/iPhonePlayer/SystemInfo.cpp
  DEPS korva_foundation)

set(KORVA_GAME_LIBS korva_foundation korva_standins)
