# A layout with one of each breach the check must name (never built).
korva_library(korva_objects
  DIRS Runtime/BaseClasses
  FILES Runtime/Graphics/Transform.cpp
  PUBLIC_DEPS korva_foundation korva_serialize korva_foundation)
set_property(TARGET korva_objects PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
add_executable(game main.cpp)
target_link_libraries(game PRIVATE "$<LINK_GROUP:RESCAN,korva_shell,korva_objects>")
korva_test(objects_tests LABELS objects
  SOURCES ObjectTests.cpp
  LIBS korva_objects korva_serialize)
target_link_options(objects_tests PRIVATE "LINKER:--allow-multiple-definition")
korva_gles_test(frame_tests LABELS frames
  SOURCES FrameTests.cpp
  LIBS korva_objects korva_serialize FRAMES object_frames)
