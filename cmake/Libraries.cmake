# One static library per subsystem and per platform layer. Dependencies point down this list.

# Subsystem 2: engine foundation.
korva_library(korva_foundation
  DIRS Runtime/Allocator Runtime/Utilities Runtime/Threads Runtime/Jobs Runtime/Math Runtime/Geometry
       Runtime/VirtualFileSystem Runtime/File Runtime/Export)

set(KORVA_GAME_LIBS korva_foundation)

# Stand-ins for shell and platform functions that the foundation declares but higher layers provide; replaced
# file by file as those layers are built.
korva_library(korva_standins
  FILES Classes/Korva/DeviceSettings.cpp PlatformDependent/iPhonePlayer/iPhoneMisc.cpp Runtime/Misc/SystemInfo.cpp
  PUBLIC_DEPS korva_foundation)

list(APPEND KORVA_GAME_LIBS korva_standins)
