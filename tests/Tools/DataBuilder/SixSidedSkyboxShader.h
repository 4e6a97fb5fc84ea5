#pragma once

// A six-sided skybox shader for draw tests: pass i colours face i (+z, -z, +x, -x, +y, -y).
const char kSixSidedShader[] = "Shader \"Test/SixSided\" { SubShader {\n"
                               "  Pass { Cull Off ZWrite Off Color (1, 0, 0, 1) }\n"
                               "  Pass { Cull Off ZWrite Off Color (0, 1, 0, 1) }\n"
                               "  Pass { Cull Off ZWrite Off Color (0, 0, 1, 1) }\n"
                               "  Pass { Cull Off ZWrite Off Color (1, 1, 0, 1) }\n"
                               "  Pass { Cull Off ZWrite Off Color (0, 1, 1, 1) }\n"
                               "  Pass { Cull Off ZWrite Off Color (1, 0, 1, 1) }\n"
                               "} }\n";
