#pragma once

// Source texts of the shaders written into the built-in resources.

// The text of the built-in shader resource of that name; null for a name without one.
const char* GetBuiltinShaderText(const char* resourceName);
