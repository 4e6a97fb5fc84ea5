#pragma once

// Stand-in until the script assets are built here: the script asset stand-in of the script backend.
#include "Runtime/Scripting/BrannocScript.h"
