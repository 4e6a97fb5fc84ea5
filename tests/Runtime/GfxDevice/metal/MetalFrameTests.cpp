/*
 * Drives the Metal device through frames, render target changes and texture registration, then
 * checks the result mainly by reading the text log of the Metal messages it sent. A test sets
 * targets, opens a pass with a clear or with PrepareRenderTargetIfNeeded, and finds the
 * attachments and their load/store actions in the encoder's log line. The log, the pass state and
 * the current target setup are shared between calls, so some tests empty the log just before the
 * step they count. The last tests cover a chunked block allocator and the table that maps texture
 * ids to textures.
 */
#include "MetalFrameFixture.h"

#include "Runtime/GfxDevice/metal/TexturesMetal.h"

using namespace metaltest;

TEST_F(MetalFrame, OneFrameClearsPresentsCommitsAndReportsItsCompletion)
{
    metal::StartFrame(m_Color, m_Depth, 1);
    m_Device->BeginFrame();
    // The clear is what opens the pass here. Its colour and depth bits turn into Clear load
    // actions in the pass descriptor checked below, so no drawing is needed to clear.
    m_Device->Clear(kGfxClearColor | kGfxClearDepth, kRed, 1.0f, 0);
    m_Device->PresentFrame();
    // The buffer is handed over uncommitted and is no longer the current one. From here the caller
    // has to add its handlers and commit it.
    std::shared_ptr<MTLCommandBuffer> buffer = metal::PrepareEndFrame();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(KorvaCurrentMTLCommandBuffer(), nullptr);
    // Metal accepts completion handlers only before the commit, so this line cannot move below it.
    buffer->addCompletedHandler([](MTLCommandBuffer*) { metal::FinishedFrame(1); });
    buffer->commit();
    // A commit alone does not advance the safe frame. The number moves from 0 to 1 only when the
    // completion handler runs FinishedFrame(1), which MTLCompleteCommandBuffer triggers on the
    // next line.
    EXPECT_EQ(m_Device->GetConstantBuffers().GetSafeFrame(), 0);
    MTLCompleteCommandBuffer(buffer);
    EXPECT_EQ(m_Device->GetConstantBuffers().GetSafeFrame(), 1);
    EXPECT_EQ(m_Device->GetConstantBuffers().GetFrame(), 1);

    const std::string id = buffer->objectID();
    const std::string color = m_ColorTexture->objectID();
    const std::string depth = m_DepthTexture->objectID();
    // The shell's queue may be made on first use; the frame starts with its command buffer and a ring buffer.
    std::vector<std::string> lines;
    for (const std::string& line : MTLLogLines())
        if (line.find(" newCommandQueue") == std::string::npos)
            lines.push_back(line);
    // The exact count makes any additional or missing Metal message fail the test, and it guards
    // the fixed indices used below.
    ASSERT_EQ(lines.size(), 9u) << Joined(lines);
    EXPECT_NE(lines[0].find(" commandBuffer -> " + id), std::string::npos) << lines[0];
    // 524288 is 0x80000 bytes, the size of one buffer of the constant ring; the 0 after it is the
    // options argument.
    EXPECT_NE(lines[1].find(" newBufferWithLength:options: 524288 0 -> "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" setLabel: ConstBuffer_1"), std::string::npos) << lines[2];
    // 37 is the length of the text appended to the id, counting its leading and trailing space.
    // Comparing the start of the line proves that this command buffer made the encoder.
    EXPECT_EQ(lines[3].substr(0, id.size() + 37), id + " renderCommandEncoderWithDescriptor: ");
    EXPECT_NE(lines[3].find("color0 " + color + " level 0 slice 0 Clear/Store; depth " + depth +
                            " level 0 slice 0 Clear/Store; -> "),
              std::string::npos)
        << lines[3];
    // Opening the pass also sends the viewport and scissor. No test code set them, so they cover
    // the whole 320 x 480 target, with a depth range of 0 to 1.
    EXPECT_NE(lines[4].find(" setViewport: 0 0 320 480 0 1"), std::string::npos) << lines[4];
    EXPECT_NE(lines[5].find(" setScissorRect: 0 0 320 480"), std::string::npos) << lines[5];
    EXPECT_NE(lines[6].find(" endEncoding"), std::string::npos) << lines[6];
    EXPECT_EQ(lines[7], id + " addCompletedHandler:");
    EXPECT_EQ(lines[8], id + " commit");
    EXPECT_EQ(metal::PassState(), kMetalPassEnded);
}

// PresentFrame ends the pass and drops the targets, so later calls have nothing to render into.
// They must report that and leave Metal alone rather than reopen the back buffer.
TEST_F(MetalFrame, AfterThePresentAClearBeginsNoPassAndTheTargetSizeIsZero)
{
    metal::StartFrame(m_Color, m_Depth, 1);
    EXPECT_EQ(m_Device->GetCurrentTargetWidth(), 320);
    EXPECT_EQ(m_Device->GetCurrentTargetHeight(), 480);
    m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
    m_Device->PresentFrame();
    // Forgets the pass opened before the present, so that the search for encoders below sees just
    // what the late calls do.
    MTLClearLog();
    {
        LogCapture log;
        m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
        metal::PrepareRenderTargetIfNeeded();
        // The clear and the prepare call together give exactly one error, so a frame that carries
        // on after its present does not report the same state twice.
        int errors = 0;
        for (const LogCapture::Line& line : log.Lines())
            errors += line.kind == LogType_Error ? 1 : 0;
        EXPECT_EQ(errors, 1);
        EXPECT_TRUE(log.HasError("no render target is set"));
    }
    EXPECT_TRUE(MTLLogLinesWith("renderCommandEncoderWithDescriptor:").empty());
    EXPECT_EQ(m_Device->GetCurrentTargetWidth(), 0);
    EXPECT_EQ(m_Device->GetCurrentTargetHeight(), 0);
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0).object, nullptr);
}

// Setting targets compares the new setup with the current one. An equal setup must leave the open
// pass running, because ending it would cost a store and a load of each attachment on the GPU.
TEST_F(MetalFrame, SettingTheSameTargetsAgainDoesNothing)
{
    metal::StartFrame(m_Color, m_Depth, 1);
    m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
    // Taken after the frame start, which may itself count as a target change; the checks below
    // look at differences from this value.
    const int changes = m_Device->GetFrameStats().GetDrawStats().renderTargetChanges;
    Target(&metal::g_BackBufferColorSurface, &metal::g_BackBufferDepthSurface);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().renderTargetChanges, changes);
    EXPECT_EQ(metal::PassState(), kMetalPassEncoding);
    EXPECT_TRUE(MTLLogLinesWith("endEncoding").empty());

    // A face outside 0-5 is clamped, so face 9 names face 5.
    GfxRenderTargetSetup setup;
    setup.color[0] = &metal::g_BackBufferColorSurface;
    setup.colorCount = 1;
    setup.cubemapFace = 9;
    // The colour surface is the same as before, but the face differs and no depth surface is
    // given. That makes it a real change: the counter rises by one and the open encoder is ended.
    m_Device->SetRenderTargets(setup);
    EXPECT_EQ(metal::g_KorvaFBO.cubemapFace, 5);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().renderTargetChanges, changes + 1);
    EXPECT_EQ(MTLLogLinesWith("endEncoding").size(), 1u);
}

// Each attachment's actions come from three inputs: the clear bits, the surface's own load and
// store actions, and its sample count. A clear bit wins over the load action. In the "colour only"
// row, colour becomes Clear while depth, whose bit is missing, keeps Load.
TEST_F(MetalFrame, LoadAndStoreActionsFollowTheClearAndTheSurfaces)
{
    metal::StartFrameRendering();
    struct Case
    {
        const char* name;
        int samples;
        uint8_t loadAction;
        uint8_t storeAction;
        uint32_t clear;
        const char* color;
        const char* depth;
    };
    // In the "multisampled" row the store action says the contents are not needed, yet colour
    // still gets MultisampleResolve, since the single-sample texture must receive the result.
    // Depth has no resolve and becomes DontCare.
    const Case cases[] = {
        { "cleared", 1, kLoadActionDontCare, 0, kGfxClearColor | kGfxClearDepth, "Clear/Store", "Clear/Store" },
        { "colour only", 1, kLoadActionLoad, 0, kGfxClearColor, "Clear/Store", "Load/Store" },
        { "not needed before", 1, kLoadActionDontCare, 0, 0, "DontCare/Store", "DontCare/Store" },
        { "not needed after", 1, kLoadActionLoad, 1, 0, "Load/DontCare", "Load/DontCare" },
        { "multisampled", 4, kLoadActionLoad, 1, 0, "Load/MultisampleResolve", "Load/DontCare" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderSurfaceMetal* color = Color(64, 64, c.samples, 0);
        RenderSurfaceMetal* depth = Depth(64, 64, c.samples, 1);
        for (RenderSurfaceMetal* s : { color, depth })
        {
            s->loadAction = c.loadAction;
            s->storeAction = c.storeAction;
        }
        Target(color, depth);
        // A mask of 0 still opens the pass, so the rows without a clear can be checked through the
        // same call.
        m_Device->Clear(c.clear, kRed, 1.0f, 0);
        const std::string pass = LastPass();
        EXPECT_NE(pass.find("color0 " + color->texture->objectID() + " level 0 slice 0 " + c.color), std::string::npos)
            << pass;
        EXPECT_NE(pass.find("depth " + depth->texture->objectID() + " level 0 slice 0 " + c.depth), std::string::npos)
            << pass;
        // Depth format 1 comes without a stencil texture, so the descriptor must not mention a
        // stencil attachment.
        EXPECT_EQ(pass.find("stencil"), std::string::npos) << pass;
        if (c.samples > 1)
            EXPECT_NE(pass.find("resolve " + color->secondTexture->objectID()), std::string::npos) << pass;
    }

    // A stencil texture is its own attachment, cleared by the stencil bit alone.
    RenderSurfaceMetal* color = Color(64, 64, 1, 0);
    RenderSurfaceMetal* depth = Depth(64, 64, 1, 2);
    Target(color, depth);
    m_Device->Clear(kGfxClearStencil, kRed, 1.0f, 7);
    const std::string pass = LastPass();
    // The depth bit is not in the mask, so depth is loaded even though the stencil attachment of
    // the same surface is cleared.
    EXPECT_NE(pass.find("depth " + depth->texture->objectID() + " level 0 slice 0 Load/Store"), std::string::npos)
        << pass;
    EXPECT_NE(pass.find("stencil " + depth->secondTexture->objectID() + " level 0 slice 0 Clear/Store"),
              std::string::npos)
        << pass;
}

// Load actions apply only when an encoder begins. Once the pass is encoding, a further clear has
// to be handled inside it, and the single descriptor line shows that the encoder was kept.
TEST_F(MetalFrame, ASecondClearInThePassBeginsNoNewPass)
{
    metal::StartFrameRendering();
    RenderSurfaceMetal* color = Color(64, 64, 1, 0);
    Target(color, nullptr);
    m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
    m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
    EXPECT_EQ(MTLLogLinesWith("renderCommandEncoderWithDescriptor:").size(), 1u);
    EXPECT_EQ(metal::PassState(), kMetalPassEncoding);
}

// A surface can exist without a texture: a colour surface made with the dummy flag, or a depth
// surface of format 0. Both can be set as targets and are left out of the pass description.
TEST_F(MetalFrame, SurfacesWithoutTexturesGetNoAttachment)
{
    RenderSurfaceMetal* dummy = Color(64, 64, 1, kSurfaceCreateDummy);
    RenderSurfaceMetal* noDepth = Depth(64, 64, 1, 0);
    EXPECT_EQ(dummy->texture, nullptr);
    EXPECT_TRUE(metal::IsDummySurface(dummy));
    EXPECT_EQ(noDepth->texture, nullptr);
    Target(dummy, noDepth);
    metal::PrepareRenderTargetIfNeeded();
    const std::string pass = LastPass();
    EXPECT_EQ(pass.find("color0"), std::string::npos) << pass;
    EXPECT_EQ(pass.find("depth"), std::string::npos) << pass;
}

TEST_F(MetalFrame, ViewportAndScissorFollowTheMipLevelAndReachAnOpenPass)
{
    metal::StartFrameRendering();
    RenderSurfaceMetal* color = Color(256, 128, 1, kSurfaceCreateMipmap);
    // The last argument is mip level 2. Each level halves the size, so 256 x 128 becomes 256 >> 2
    // = 64 by 128 >> 2 = 32, and viewport and scissor start at that size.
    Target(color, nullptr, 2);
    EXPECT_EQ(metal::g_KorvaFBOSetup.viewport, RectInt(0, 0, 64, 32));
    EXPECT_EQ(metal::g_KorvaFBOSetup.scissor, RectInt(0, 0, 64, 32));
    metal::PrepareRenderTargetIfNeeded();
    EXPECT_NE(LastPass().find(" level 2 "), std::string::npos) << LastPass();
    MTLClearLog();
    m_Device->DisableScissor();
    // With an encoder open, scissor and viewport changes go to it at once, one message for each
    // call, instead of waiting for the next pass.
    m_Device->SetViewport(RectInt(1, 2, 3, 4));
    const std::vector<std::string> lines = MTLLogLines();
    ASSERT_EQ(lines.size(), 2u) << Joined(lines);
    EXPECT_NE(lines[0].find("setScissorRect: 0 0 256 128"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("setViewport: 1 2 3 4 0 1"), std::string::npos) << lines[1];
}

// Both surfaces have a mip chain, but only the first carries the auto-generate flag. Mipmaps are
// made when its pass ends, because the lower levels must be built from finished contents.
TEST_F(MetalFrame, EndingAPassOnAnAutoMipmappedSurfaceGeneratesItsMipmaps)
{
    RenderSurfaceMetal* color = Color(64, 64, 1, kSurfaceCreateMipmap | kSurfaceCreateAutoGenMips);
    RenderSurfaceMetal* plain = Color(64, 64, 1, kSurfaceCreateMipmap);
    metal::StartFrameRendering();
    Target(color, nullptr);
    metal::PrepareRenderTargetIfNeeded();
    // Switching targets ends the pass on the first surface, and that is the point where its blit
    // encoder and mipmap generation are expected.
    Target(plain, nullptr);
    metal::PrepareRenderTargetIfNeeded();
    metal::FinishCurrentRenderTarget();
    const std::vector<std::string> mips = MTLLogLinesWith("generateMipmapsForTexture:");
    ASSERT_EQ(mips.size(), 1u);
    EXPECT_NE(mips[0].find(color->texture->objectID()), std::string::npos);
    EXPECT_EQ(MTLLogLinesWith("blitCommandEncoder").size(), 1u);
    EXPECT_EQ(metal::PassState(), kMetalPassEnded);
}

TEST_F(MetalFrame, SurfacesAreMadeFromTheirDescription)
{
    // The requested sample count is brought into the supported range: 0 becomes 1 here, and 8
    // becomes 4 below.
    EXPECT_EQ(Color(8, 8, 0, 0)->samples, 1);
    RenderSurfaceMetal* many = Color(8, 8, 8, 0);
    EXPECT_EQ(many->samples, 4);
    EXPECT_EQ(many->texture->textureType(), MTLTextureType2DMultisample);
    EXPECT_EQ(many->texture->sampleCount(), 4);
    // A multisampled surface owns two textures. The first holds the samples; the second is an
    // ordinary 2D texture that receives the resolve.
    EXPECT_EQ(many->secondTexture->textureType(), MTLTextureType2D);
    EXPECT_EQ(many->secondTexture->sampleCount(), 1);
    EXPECT_EQ(Color(8, 8, 1, 0, kTexDimCUBE)->texture->textureType(), MTLTextureTypeCube);
    // A full chain down to 1 x 1 follows the longer side: 256, 128, 64, 32, 16, 8, 4, 2, 1 gives 9
    // levels.
    EXPECT_EQ(Color(256, 128, 1, kSurfaceCreateMipmap)->texture->mipmapLevelCount(), 9);
    EXPECT_EQ(Color(256, 128, 1, 0)->texture->mipmapLevelCount(), 1);
    EXPECT_EQ(Color(8, 8, 1, kSurfaceCreateSRGB)->texture->pixelFormat(), 81);
    RenderSurfaceMetal* stencil = Depth(8, 8, 1, 2);
    EXPECT_EQ(stencil->texture->pixelFormat(), 252);
    ASSERT_NE(stencil->secondTexture, nullptr);
    EXPECT_EQ(stencil->secondTexture->pixelFormat(), 253);
    EXPECT_EQ(Depth(8, 8, 1, 1)->secondTexture, nullptr);

    RenderSurfaceHandle handle = m_Surfaces.back();
    m_Device->DiscardContents(handle);
    EXPECT_EQ(handle.object->loadAction, kLoadActionDontCare);

    // The back buffer surface is not destroyed through this call. The handle keeps its object,
    // which the fixture goes on using.
    RenderSurfaceHandle backBuffer;
    backBuffer.object = m_Color;
    m_Device->DestroyRenderSurface(backBuffer);
    EXPECT_EQ(backBuffer.object, m_Color);

    RenderSurfaceMetal* resolved = Color(8, 8, 1, 0);
    // Index 1 relies on creation order: it is the 8-sample colour surface made second in this
    // test. Adding a surface above it would shift the index.
    RenderSurfaceHandle source = m_Surfaces[1];
    m_Device->ResolveColorSurface(source, m_Surfaces.back());
    // The resolve copies no pixels. The destination takes over the source's single-sample texture,
    // so both surfaces share one texture afterwards.
    EXPECT_EQ(resolved->texture, many->secondTexture);
}

TEST_F(MetalFrame, ADestroyedTargetIsNoLongerAnAttachment)
{
    RenderSurfaceMetal* color = Color(8, 8, 1, 0);
    Target(color, nullptr);
    m_Device->DestroyRenderSurface(m_Surfaces.back());
    // The destroyed handle has to leave the list too, or the list would go on naming a surface
    // that is gone.
    m_Surfaces.pop_back();
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0).object, nullptr);
    const int changes = m_Device->GetFrameStats().GetDrawStats().renderTargetChanges;
    // A new surface may be given the address of the one just destroyed. The counter must still
    // rise, because a stale pointer left in the current setup could make the new target look as if
    // it were already set.
    Target(Color(8, 8, 1, 0), nullptr);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().renderTargetChanges, changes + 1);
}

TEST(MetalFormats, PixelFormatsOfRenderTexturesAndDepth)
{
    EXPECT_EQ(metal::PixelFormat(0, false), 80);
    EXPECT_EQ(metal::PixelFormat(0, true), 81);
    EXPECT_EQ(metal::PixelFormat(16, true), 11);
    EXPECT_EQ(metal::PixelFormat(9, true), 92);
    // Formats without a Metal counterpart, and negative ones, give 0, the value used for "no pixel
    // format".
    EXPECT_EQ(metal::PixelFormat(22, false), 0);
    EXPECT_EQ(metal::PixelFormat(-1, false), 0);
    EXPECT_EQ(metal::DepthPixelFormat(0), 0);
    EXPECT_EQ(metal::DepthPixelFormat(1), 252);
    // Depth format 1 has no stencil part and gives 0; format 2 does have one.
    EXPECT_EQ(metal::StencilPixelFormat(1), 0);
    EXPECT_EQ(metal::StencilPixelFormat(2), 253);
}

// One chunk serves 255 blocks of 16 bytes. The test fills a chunk, frees and reallocates within
// it, then forces a second chunk to show the search order: the chunk last allocated from, then a
// scan from the head, then a new chunk.
TEST(MetalTextureRecords, ChunksHold255BlocksReuseFreedOnesAndGrowAtTheEnd)
{
    FixedSizeAllocator<16> allocator(kMemGfxDevice);
    std::vector<void*> blocks;
    for (int i = 0; i < 255; ++i)
        blocks.push_back(allocator.Allocate());
    EXPECT_EQ(allocator.ChunkCount(), 1);
    const FixedSizeAllocator<16>::Chunk* first = allocator.FirstChunk();
    EXPECT_EQ(first->freeCount, 0);
    // A fresh chunk hands out its blocks in address order, block i at byte i * 16, so the last one
    // starts at 254 * 16 = 4064.
    for (int i = 0; i < 255; ++i)
        EXPECT_EQ(blocks[i], first->blocks + i * 16) << i;

    // Freed blocks come back last freed first, from the same chunk.
    allocator.Free(blocks[7]);
    allocator.Free(blocks[200]);
    // Freeing null changes nothing: the free count below is 2, for blocks 7 and 200.
    allocator.Free(nullptr);
    EXPECT_EQ(first->freeCount, 2);
    EXPECT_EQ(allocator.Allocate(), blocks[200]);
    EXPECT_EQ(allocator.Allocate(), blocks[7]);
    EXPECT_EQ(allocator.ChunkCount(), 1);

    // Full: a second chunk is appended; a block freed in the first is found again by the scan from the head.
    void* second = allocator.Allocate();
    EXPECT_EQ(allocator.ChunkCount(), 2);
    EXPECT_EQ(first->next->blocks, second);
    allocator.Free(blocks[3]);
    EXPECT_EQ(allocator.Allocate(), first->next->blocks + 16) << "the last chunk allocated from comes first";
    // Two blocks of the second chunk are already taken, so 253 more allocations use it up. Only
    // then does the scan return to the first chunk and find block 3, without adding a third chunk.
    for (int i = 2; i < 255; ++i)
        allocator.Allocate();
    EXPECT_EQ(allocator.Allocate(), blocks[3]);
    EXPECT_EQ(allocator.ChunkCount(), 2);
}

// Follows texture ids through creation, resolve, re-registration and destruction. The id table and
// the surface both refer to the texture, so each step checks what the id names and, at the end,
// whether the texture was released.
TEST_F(MetalFrame, SurfaceTexturesAreRegisteredUnderTheirIdsAndForgottenWithThem)
{
    RenderSurfaceHandle handle = m_Device->CreateRenderColorSurface(41, 64, 32, 4, 0, kTexDim2D, 0, 0);
    RenderSurfaceMetal* surface = static_cast<RenderSurfaceMetal*>(handle.object);
    ASSERT_NE(surface->texture, nullptr);
    EXPECT_EQ(TexturesMetal::GetNativeTexture(41), surface->texture.get());
    EXPECT_EQ(m_Device->GetNativeTexturePointer(41), surface->texture.get());
    const TexturesMetal::TextureRecord* record = TexturesMetal::GetRecord(41);
    ASSERT_NE(record, nullptr);
    const TexturesMetal::MetalSampler zero = {};
    EXPECT_EQ(std::memcmp(&record->sampler, &zero, sizeof(zero)), 0) << "new records start with an all-zero key";

    // A resolve hands the source's single-sample texture to the destination's id.
    RenderSurfaceHandle resolved = m_Device->CreateRenderColorSurface(42, 64, 32, 1, 0, kTexDim2D, 0, 0);
    m_Device->ResolveColorSurface(handle, resolved);
    EXPECT_EQ(TexturesMetal::GetNativeTexture(42), surface->secondTexture.get());
    EXPECT_EQ(static_cast<RenderSurfaceMetal*>(resolved.object)->texture, surface->secondTexture);

    // Registering again replaces and releases the texture held before.
    std::weak_ptr<MTLTexture> before = surface->texture;
    m_Device->RegisterNativeTexture(41, reinterpret_cast<intptr_t>(m_ColorTexture.get()));
    EXPECT_EQ(TexturesMetal::GetNativeTexture(41), m_ColorTexture.get());
    EXPECT_EQ(TexturesMetal::GetRecord(41), record) << "the record is kept";
    // Destroying the surface drops the last reference to its old texture and also removes id 41,
    // although that id has named a different texture since the registration above.
    m_Device->DestroyRenderSurface(handle);
    EXPECT_TRUE(before.expired());
    EXPECT_EQ(TexturesMetal::GetNativeTexture(41), nullptr);
    // The id is removed before its surface is destroyed, so the destruction below has to cope with
    // an id that is already gone.
    m_Device->UnregisterNativeTexture(42);
    EXPECT_EQ(TexturesMetal::GetNativeTexture(42), nullptr);
    m_Device->DestroyRenderSurface(resolved);
}

TEST_F(MetalFrame, ASurfaceWithoutAnIdGetsANewOneForItsTexture)
{
    EXPECT_EQ(metal::TextureIDFromSurface(m_Color, nullptr), 0) << "nothing to register";
    const TextureID id = metal::TextureIDFromSurface(m_Color, m_ColorTexture.get());
    EXPECT_NE(id, 0);
    EXPECT_EQ(TexturesMetal::GetNativeTexture(id), m_ColorTexture.get());
    // The id is stored in the surface by hand, so that the next call takes the path for a surface
    // that already has one: same id, new texture.
    m_Color->textureID = id;
    EXPECT_EQ(metal::TextureIDFromSurface(m_Color, m_DepthTexture.get()), id) << "an id is kept";
    EXPECT_EQ(TexturesMetal::GetNativeTexture(id), m_DepthTexture.get());
    m_Device->DeleteTexture(id);
    EXPECT_EQ(TexturesMetal::GetNativeTexture(id), nullptr);
    // The surface belongs to the fixture and must not keep an id that was just deleted.
    m_Color->textureID = 0;
}
