/*
 * Puts the class's registration code into one source file of the tests.
 */
#include "TreeLODTestSupport.h"

IMPLEMENT_CLASS_FULL(TreeLODGroupHolder_ForTests, TreeLODGroupHolder_ForTests, false, nullptr, nullptr, nullptr)
