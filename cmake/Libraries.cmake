# One static library per subsystem and per platform layer. Dependencies point down this list.

# Subsystem 2: engine foundation.
korva_library(korva_foundation
  DIRS Runtime/Allocator Runtime/Utilities Runtime/Threads Runtime/Jobs Runtime/Math Runtime/Geometry
       Runtime/VirtualFileSystem Runtime/File Runtime/Export)

set(KORVA_GAME_LIBS korva_foundation)

# The memory manager replaces the global operator new/delete: make sure every program linking the foundation
# takes it, even one that references nothing else of it.
target_link_options(korva_foundation INTERFACE "LINKER:--undefined=_Z16GetMemoryManagerv")
