#pragma once

// Stand-in until OpenGL ES programs are built: the program-binary cache is never used.
inline bool InitBinaryShadersSupportGLES()
{
    return false;
}
