/* The flat interface is usable from C. */
#include "Platform/ScriptRuntime/brannoc.h"

int ScriptRuntimeCorlibNameFromC(void)
{
    BrannocImage* corlib = brannoc_get_corlib();
    const char* name = brannoc_image_get_name(corlib);
    return name != NULL && name[0] == 'm' && brannoc_type_get_type(NULL) == 0;
}
