#pragma once

// Walking the classes an image defines, for tools that handle every class of an assembly.
#include "Platform/ScriptRuntime/brannoc.h"

extern "C" {
// Classes defined in the image, in definition order: start with *iterator == NULL, call until NULL.
BrannocClass* brannoc_image_get_classes(BrannocImage* image, void** iterator);
}
