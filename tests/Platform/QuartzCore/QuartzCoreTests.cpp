/*
 * Checks the drawing side of the platform layer: GL contexts and their share groups, layers used
 * as render buffer storage, pixel read-back, and the display link. The fixture makes a context
 * current and routes presented frames into a list, so a test can follow a frame from the layer's
 * size to the host's present handler. Storage calls work on the current context and the bound
 * render buffer, which is why the order of binding matters throughout. The display link test needs
 * no context and plays the screen itself by reporting refreshes by hand.
 */
#include <gtest/gtest.h>

#include <GLES3/gl3.h>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/QuartzCore/CADisplayLink.h"
#include "Platform/QuartzCore/CALayer.h"
#include "Platform/QuartzCore/EAGLContext.h"
#include "Platform/QuartzCore/EGLHost.h"

namespace
{
// One call of the present handler, with the layer held as a plain pointer that is compared with
// the fixture's own layer.
struct Presented
{
    CAEAGLLayer* layer;
    unsigned renderbuffer;
    int width;
    int height;
};

class EAGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
        ASSERT_NE(m_Context, nullptr);
        // GL calls act on the current context, so this must come before a test generates its first
        // object.
        ASSERT_TRUE(EAGLContext::setCurrentContext(m_Context.get()));
        m_Layer = std::make_shared<CAEAGLLayer>();
        // Bounds of 10 x 6 at scale 2 give the 20 x 12 pixels the tests expect.
        m_Layer->setBounds(CGRectMake(0, 0, 10, 6));
        m_Layer->setContentsScale(2);
        // The handler captures the fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        eglhost::SetPresentHandler([this](CAEAGLLayer& layer, unsigned renderbuffer, int width, int height) {
            m_Presented.push_back(Presented{ &layer, renderbuffer, width, height });
        });
    }
    void TearDown() override
    {
        eglhost::SetPresentHandler(nullptr);
        EAGLContext::setCurrentContext(nullptr);
    }

    // A render buffer with the layer's drawable as storage, in a frame buffer; both stay bound.
    GLuint MakeDrawable(GLuint& framebuffer)
    {
        GLuint renderbuffer = 0;
        glGenRenderbuffers(1, &renderbuffer);
        // The storage call takes the render buffer from the current binding, not as an argument,
        // so binding comes first.
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        EXPECT_TRUE(m_Context->renderbufferStorage(GL_RENDERBUFFER, m_Layer.get()));
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        return renderbuffer;
    }

    std::shared_ptr<EAGLContext> m_Context;
    std::shared_ptr<CAEAGLLayer> m_Layer;
    std::vector<Presented> m_Presented;
};
}

TEST(EAGLContextTest, OnlyOpenGLES2And3Exist)
{
    for (EAGLRenderingAPI api : { kEAGLRenderingAPIOpenGLES2, kEAGLRenderingAPIOpenGLES3 })
    {
        std::shared_ptr<EAGLContext> context = EAGLContext::initWithAPI(api);
        ASSERT_NE(context, nullptr) << api;
        EXPECT_EQ(context->API(), api);
    }
    // The refusal shows as a null context, without a separate error.
    EXPECT_EQ(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1), nullptr);
}

TEST(EAGLContextTest, ContextsOfOneShareGroupShareObjects)
{
    std::shared_ptr<EAGLContext> data = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
    std::shared_ptr<EAGLContext> shared = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3, data->sharegroup());
    std::shared_ptr<EAGLContext> apart = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
    ASSERT_TRUE(data && shared && apart);

    ASSERT_TRUE(EAGLContext::setCurrentContext(data.get()));
    EXPECT_EQ(EAGLContext::currentContext(), data.get());
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // A generated name becomes a texture object when it is first bound; without this line
    // glIsTexture would be false even in the sharing context.
    glBindTexture(GL_TEXTURE_2D, texture);

    ASSERT_TRUE(EAGLContext::setCurrentContext(shared.get()));
    EXPECT_TRUE(glIsTexture(texture));
    // The same number means nothing in a context outside the share group.
    ASSERT_TRUE(EAGLContext::setCurrentContext(apart.get()));
    EXPECT_FALSE(glIsTexture(texture));

    // A context destroyed while current leaves none current.
    apart.reset();
    EXPECT_EQ(EAGLContext::currentContext(), nullptr);
}

// Follows one frame: storage sized from the layer, the size GL reports back, and the same size and
// render buffer arriving at the host, along with the layer's own frame count.
TEST_F(EAGLTest, DrawableHasTheLayersPixelSizeAndPresentsThroughTheHost)
{
    GLuint framebuffer = 0;
    const GLuint renderbuffer = MakeDrawable(framebuffer);
    GLint width = 0, height = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    EXPECT_EQ(width, 20);
    EXPECT_EQ(height, 12);

    EXPECT_TRUE(m_Context->presentRenderbuffer(GL_RENDERBUFFER));
    ASSERT_EQ(m_Presented.size(), 1u);
    EXPECT_EQ(m_Presented[0].layer, m_Layer.get());
    EXPECT_EQ(m_Presented[0].renderbuffer, renderbuffer);
    EXPECT_EQ(m_Presented[0].width, 20);
    EXPECT_EQ(m_Presented[0].height, 12);
    EXPECT_EQ(m_Layer->presentedFrameCount(), 1u);

    // Taken away again, the render buffer presents nothing.
    EXPECT_TRUE(m_Context->renderbufferStorage(GL_RENDERBUFFER, nullptr));
    EXPECT_FALSE(m_Context->presentRenderbuffer(GL_RENDERBUFFER));
    EXPECT_EQ(m_Presented.size(), 1u);
}

// Each call breaks one precondition while the others hold, so a refusal points at a single cause.
TEST_F(EAGLTest, DrawableStorageIsRefusedWithoutItsPreconditions)
{
    GLuint renderbuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);

    // A new layer has no bounds set, so its pixel size is empty.
    auto empty = std::make_shared<CAEAGLLayer>();
    EXPECT_FALSE(m_Context->renderbufferStorage(GL_RENDERBUFFER, empty.get())) << "no pixels";
    EXPECT_FALSE(m_Context->renderbufferStorage(GL_TEXTURE_2D, m_Layer.get())) << "not a render buffer target";
    // Creating a context does not make it current; the fixture's context still is.
    std::shared_ptr<EAGLContext> other = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
    EXPECT_FALSE(other->renderbufferStorage(GL_RENDERBUFFER, m_Layer.get())) << "context not current";
    // The refused storage calls above must not have left a drawable attached.
    EXPECT_FALSE(m_Context->presentRenderbuffer(GL_RENDERBUFFER)) << "no drawable";

    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EXPECT_FALSE(m_Context->renderbufferStorage(GL_RENDERBUFFER, m_Layer.get())) << "nothing bound";
    EXPECT_TRUE(m_Presented.empty());
}

TEST_F(EAGLTest, ReadBackGivesRowsTopFirst)
{
    GLuint framebuffer = 0;
    const GLuint renderbuffer = MakeDrawable(framebuffer);
    glViewport(0, 0, 20, 12);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The upper half (high y in OpenGL) red.
    glEnable(GL_SCISSOR_TEST);
    // The scissor box limits glClear, which the viewport does not, so rows 6 to 11 turn red and 0
    // to 5 stay blue.
    glScissor(0, 6, 20, 6);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    std::string pixels;
    ASSERT_TRUE(eglhost::ReadRenderbufferPixels(renderbuffer, 20, 12, pixels));
    ASSERT_EQ(pixels.size(), 20u * 12u * 4u);
    const auto pixel = [&](int x, int y) {
        // Four bytes per pixel, row by row: pixel (19, 11) starts at (11 * 20 + 19) * 4 = 956, the
        // last four of the 960 bytes.
        const size_t i = (static_cast<size_t>(y) * 20 + static_cast<size_t>(x)) * 4;
        // Where char is signed, a byte of 255 would read as -1 without these casts.
        return std::vector<int>{ (unsigned char)pixels[i], (unsigned char)pixels[i + 1], (unsigned char)pixels[i + 2],
                                 (unsigned char)pixels[i + 3] };
    };
    // GL's top row comes first in the string, so y = 0 is red here although GL counts rows from
    // the bottom.
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{ 255, 0, 0, 255 }));
    EXPECT_EQ(pixel(19, 11), (std::vector<int>{ 0, 0, 255, 255 }));

    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), framebuffer) << "the caller's binding is kept";

    EXPECT_FALSE(eglhost::WritePNG("/nonexistent/korva/frame.png", 20, 12, pixels));
    // 20 x 12 needs 960 bytes and gets 10, so the write is refused.
    EXPECT_FALSE(eglhost::WritePNG("/tmp/korva-short.png", 20, 12, std::string(10, '\0'))) << "too few pixels";
}

TEST(DisplayLinkTest, FiresEveryIntervalRefreshesWhileNotPaused)
{
    // Links are registered globally; any left from another test would spoil the count of scheduled
    // links below.
    CADisplayLink::InvalidateAll();
    int fired = 0;
    std::shared_ptr<CADisplayLink> link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink*) { ++fired; });
    link->setFrameInterval(2);
    link->setFrameInterval(0); // refused
    EXPECT_EQ(link->frameInterval(), 2);

    CADisplayLink::DisplayRefreshed(1.0 / 60);
    EXPECT_EQ(fired, 0) << "not on a run loop yet";
    link->addToRunLoop(NSRunLoop::mainRunLoop(), NSRunLoopCommonModes);
    // Adding the link to the same loop and mode twice keeps one registration, so it does not fire
    // twice per refresh.
    link->addToRunLoop(NSRunLoop::mainRunLoop(), NSRunLoopCommonModes);
    EXPECT_EQ(CADisplayLink::ScheduledLinkCount(), 1u);

    for (int i = 0; i < 6; ++i)
        CADisplayLink::DisplayRefreshed(1.0 / 60);
    // Six refreshes at an interval of 2 fire three times. The refresh before the link joined the
    // loop is not counted, otherwise the firing after the pause would shift.
    EXPECT_EQ(fired, 3);
    EXPECT_DOUBLE_EQ(link->duration(), 1.0 / 60);

    // Paused refreshes still count, so the rhythm holds across a pause.
    link->setPaused(true);
    CADisplayLink::DisplayRefreshed(1.0 / 60);
    link->setPaused(false);
    // This is the eighth counted refresh, the seventh having passed while paused, so it completes
    // a pair and fires.
    CADisplayLink::DisplayRefreshed(1.0 / 60);
    EXPECT_EQ(fired, 4);

    // Four more refreshes would have fired twice had the link stayed scheduled.
    link->invalidate();
    for (int i = 0; i < 4; ++i)
        CADisplayLink::DisplayRefreshed(1.0 / 60);
    EXPECT_EQ(fired, 4);
}
