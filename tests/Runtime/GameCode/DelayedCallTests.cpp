#include <gtest/gtest.h>

#include "BehaviourTestSupport.h"
