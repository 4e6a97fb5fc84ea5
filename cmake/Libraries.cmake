# One static library per subsystem and per platform layer. Dependencies point down this list.

# Subsystem 2: engine foundation.
korva_library(korva_foundation
  DIRS Runtime/Allocator Runtime/Utilities Runtime/Threads Runtime/Jobs Runtime/Math Runtime/Geometry
       Runtime/VirtualFileSystem Runtime/File Runtime/Export)

# Script runtime layer (the brannoc_ interface) over the Boehm-Demers-Weiser collector; no engine library.
pkg_check_modules(BDWGC REQUIRED IMPORTED_TARGET bdw-gc)
korva_library(korva_scriptruntime
  DIRS Platform/ScriptRuntime
  DEPS PkgConfig::BDWGC)

set(KORVA_GAME_LIBS korva_foundation korva_scriptruntime)
