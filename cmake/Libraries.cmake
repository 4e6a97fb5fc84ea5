# One static library per subsystem and per platform layer. Dependencies point down this list.

# Subsystem 2: engine foundation.
korva_library(korva_foundation
  DIRS Runtime/Allocator Runtime/Utilities Runtime/Threads Runtime/Jobs Runtime/Math Runtime/Geometry
       Runtime/VirtualFileSystem Runtime/File Runtime/Export)

# The memory manager replaces the global operator new/delete: make sure every program linking the foundation
# takes it, even one that references nothing else of it.
target_link_options(korva_foundation INTERFACE "LINKER:--undefined=_Z16GetMemoryManagerv")

# Stand-ins for module registration functions the foundation calls but higher subsystems define.
korva_library(korva_standins
  DIRS Runtime/UI Classes/Native
  PUBLIC_DEPS korva_foundation)

set(KORVA_GAME_LIBS korva_foundation korva_standins)

# Subsystem 4: serialization (cached streams and transfer functions).
korva_library(korva_serialize
  DIRS Runtime/Serialize Runtime/Serialize/SerializationCaching Runtime/Serialize/TransferFunctions
  PUBLIC_DEPS korva_foundation)

list(APPEND KORVA_GAME_LIBS korva_serialize)
