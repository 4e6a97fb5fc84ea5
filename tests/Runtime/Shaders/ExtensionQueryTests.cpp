/*
 * Makes a headless context, then checks that extension queries find a listed name and refuse both
 * an unlisted one and GL_EXT_discard, a mere prefix of the listed name.
 */
#include <gtest/gtest.h>

#include "Classes/Korva/KorvaInterface.h"
#include "PlatformDependent/iPhonePlayer/EngineInterfaceSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
TEST(QueryExtension, AnswersFromTheCurrentContextsList)
{
    ASSERT_TRUE(enginetest::MakeHeadlessContext());
    EXPECT_EQ(KorvaHasRenderingAPIExtension("GL_EXT_discard_framebuffer"), 1);
    EXPECT_EQ(KorvaHasRenderingAPIExtension("GL_KORVA_made_up_extension"), 0);
    EXPECT_EQ(KorvaHasRenderingAPIExtension("GL_EXT_discard"), 0);
    EXPECT_TRUE(QueryExtension("GL_EXT_discard_framebuffer"));
}
}
