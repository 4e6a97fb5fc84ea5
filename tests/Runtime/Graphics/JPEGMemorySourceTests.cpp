// The JPEG memory source: whole and truncated images encoded here with libjpeg, skips past the end, and reuse of
// the manager.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jerror.h>

#include "Runtime/Graphics/JPEGMemorySource.h"

namespace
{
// 64 keeps the gradients x * 4 and y * 4 within a byte (at most 252), and gives four MCU rows of
// 16 lines with libjpeg's default chroma subsampling.
const int kWidth = 64;
const int kHeight = 64;

// A colour picture with edges in every block, as three-byte pixels, encoded with a restart marker after every MCU
// row so the test can find where each row's data ends.
std::vector<uint8_t> EncodeTestJpeg()
{
    std::vector<uint8_t> pixels((size_t)kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            uint8_t* p = &pixels[((size_t)y * kWidth + x) * 3];
            p[0] = (uint8_t)(x * 4);
            p[1] = (uint8_t)(y * 4);
            p[2] = ((x / 3 + y / 5) & 1) != 0 ? 220 : 30;
        }

    jpeg_compress_struct info;
    // The error manager has to be attached before jpeg_create_compress, which may already report
    // errors through it.
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    // A null pointer and size 0 make jpeg_mem_dest allocate and grow the buffer itself.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space to be set, and resets the other parameters, so the quality and the
    // restart interval have to follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    info.restart_in_rows = 1;
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = &pixels[(size_t)info.next_scanline * kWidth * 3];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The pointer and size are final once jpeg_finish_compress has flushed the output, so the copy
    // must come after it.
    std::vector<uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&info);
    // libjpeg's memory destination allocates with malloc.
    std::free(out);
    return bytes;
}

// Offsets of the restart markers in the scan data.
std::vector<size_t> RestartMarkers(const std::vector<uint8_t>& jpeg)
{
    // Skips the two-byte start-of-image marker, which has no length field.
    size_t i = 2;
    // Walk the marker segments up to the start of scan.
    while (i + 4 <= jpeg.size() && !(jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA))
        i += 2 + ((size_t)jpeg[i + 2] << 8 | jpeg[i + 3]);
    std::vector<size_t> markers;
    if (i + 4 > jpeg.size())
        return markers;
    // Steps over the start-of-scan header. A segment's length counts its own two bytes but not the
    // marker, hence 2 + length: a stored 0x0010 moves on by 18.
    i += 2 + ((size_t)jpeg[i + 2] << 8 | jpeg[i + 3]);
    // Within scan data an 0xFF data byte is followed by a stuffed 0x00, so 0xFF with 0xD0 to 0xD7
    // can be taken as a restart marker.
    for (; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7)
            markers.push_back(i);
    return markers;
}

struct Message
{
    int code;
    int level;
};

// An error manager that records every emitted message and turns errors into a jump.
struct RecordingError
{
    // Must stay the first member: Of() turns libjpeg's pointer to the manager back into a
    // RecordingError, which works only if both have the same address.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    std::vector<Message> messages;

    static RecordingError& Of(j_common_ptr info) { return *reinterpret_cast<RecordingError*>(info->err); }
    // Warnings only: libjpeg also emits its trace messages (levels 1 and up) here.
    static void Emit(j_common_ptr info, int level)
    {
        if (level < 0)
            Of(info).messages.push_back({info->err->msg_code, level});
    }
    // libjpeg requires that error_exit does not return. The jump needs a setjmp on the same buffer
    // in a function that is still running, so callers that expect errors set it first.
    static void Exit(j_common_ptr info) { std::longjmp(Of(info).jump, 1); }

    void Install(jpeg_decompress_struct& info)
    {
        // jpeg_std_error fills in the complete manager, so the two handlers are replaced
        // afterwards. Call Install before jpeg_create_decompress.
        info.err = jpeg_std_error(&manager);
        manager.emit_message = Emit;
        manager.error_exit = Exit;
    }
    int Count(int code, int level) const
    {
        int count = 0;
        for (const Message& m : messages)
            count += m.code == code && m.level == level;
        return count;
    }
};

// Result of one Decode call. When ok is false libjpeg raised an error, and the two end flags were
// not determined.
struct Decoded
{
    bool ok = false;
    int height = 0;
    int rowsRead = 0;
    int mcuRowHeight = 0;
    std::vector<uint8_t> pixels;
    std::vector<Message> messages;
    // The reader used up both bytes of the substitute end marker, meaning the real data ran out.
    bool endedAtFakeMarker = false;
    bool endedAtDataEnd = false;

    int Count(int code, int level) const
    {
        int count = 0;
        for (const Message& m : messages)
            count += m.code == code && m.level == level;
        return count;
    }
};

// Runs a full decode through jpeg_memory_src and reports the rows, the warnings and where the
// source stood at the end. Errors come back through the setjmp below, as a result with ok false.
Decoded Decode(const uint8_t* data, size_t size)
{
    Decoded result;
    jpeg_decompress_struct info;
    RecordingError error;
    error.Install(info);
    jpeg_create_decompress(&info);
    // Set after the decompressor is created, so that destroying it here is valid, and before the
    // calls that read the data.
    if (setjmp(error.jump) != 0)
    {
        jpeg_destroy_decompress(&info);
        result.messages = error.messages;
        return result;
    }
    jpeg_memory_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    // Upsampling that reads across MCU rows would carry the damage upwards.
    info.do_fancy_upsampling = FALSE;
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // The output size and sampling factors are settled after jpeg_start_decompress. With a
    // vertical factor of 2 the MCU row is 2 * 8 = 16 lines high.
    result.height = (int)info.output_height;
    result.mcuRowHeight = info.max_v_samp_factor * DCTSIZE;
    result.pixels.resize((size_t)info.output_width * info.output_height * 3);
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = &result.pixels[(size_t)info.output_scanline * info.output_width * 3];
        // Adds up what libjpeg says it delivered and not the number of calls, so a call without a
        // row would not be counted.
        result.rowsRead += (int)jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    const jpeg_memory_source_mgr* source = reinterpret_cast<const jpeg_memory_source_mgr*>(info.src);
    // Taken after jpeg_finish_decompress, which reads on to the end marker, and before the
    // decompressor is destroyed. An intact file ends exactly at data + size.
    result.endedAtFakeMarker = source->pub.next_input_byte == source->eoi_buffer + 2 && source->pub.bytes_in_buffer == 0;
    result.endedAtDataEnd = source->pub.next_input_byte == data + size && source->pub.bytes_in_buffer == 0;
    jpeg_destroy_decompress(&info);
    result.messages = error.messages;
    result.ok = true;
    return result;
}

TEST(JPEGMemorySourceTest, WarningCodeIsPrematureEnd)
{
    // The other tests count code 120 as a plain number; this ties it to libjpeg's name for the
    // warning.
    EXPECT_EQ(JWRN_JPEG_EOF, 120);
}

TEST(JPEGMemorySourceTest, ACompleteImageDecodesWithoutWarnings)
{
    const std::vector<uint8_t> jpeg = EncodeTestJpeg();
    const Decoded whole = Decode(jpeg.data(), jpeg.size());
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.height, kHeight);
    EXPECT_EQ(whole.rowsRead, kHeight);
    EXPECT_TRUE(whole.messages.empty());
    EXPECT_TRUE(whole.endedAtDataEnd);
}

TEST(JPEGMemorySourceTest, DataCutInsideTheScanDecodesToFullHeight)
{
    const std::vector<uint8_t> jpeg = EncodeTestJpeg();
    const Decoded whole = Decode(jpeg.data(), jpeg.size());
    ASSERT_TRUE(whole.ok);
    ASSERT_EQ(whole.mcuRowHeight, 16);

    const std::vector<size_t> markers = RestartMarkers(jpeg);
    // Markers stand between MCU rows and not after the last one: 64 / 16 - 1 = 3.
    ASSERT_EQ(markers.size(), (size_t)(kHeight / whole.mcuRowHeight - 1));
    // Halfway through the third MCU row's data: the first two rows lie wholly before the cut.
    const size_t cut = (markers[1] + 2 + markers[2]) / 2;
    const int completeRows = 2 * whole.mcuRowHeight;
    const std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + (long)cut);

    const Decoded part = Decode(truncated.data(), truncated.size());
    ASSERT_TRUE(part.ok);
    EXPECT_EQ(part.height, kHeight);
    EXPECT_EQ(part.rowsRead, kHeight);
    // A lower bound, because the source warns at each refill and the number of refills depends on
    // the decoder.
    EXPECT_GE(part.Count(120, -1), 1) << "premature end, as a warning";
    EXPECT_TRUE(part.endedAtFakeMarker);
    const size_t rowBytes = (size_t)kWidth * 3;
    for (int y = 0; y < completeRows; ++y)
        ASSERT_EQ(0, std::memcmp(&part.pixels[y * rowBytes], &whole.pixels[y * rowBytes], rowBytes)) << "row " << y;
    EXPECT_NE(0, std::memcmp(&part.pixels[completeRows * rowBytes], &whole.pixels[completeRows * rowBytes],
                             rowBytes * (kHeight - completeRows)))
        << "the rows after the cut are lost";
}

// Holds a decompressor with the recording error manager, for tests that call the source's
// functions directly. m_Info points into m_Error, so both must live equally long.
class JPEGMemorySourceObject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Error.Install(m_Info);
        jpeg_create_decompress(&m_Info);
    }
    void TearDown() override { jpeg_destroy_decompress(&m_Info); }

    jpeg_decompress_struct m_Info;
    RecordingError m_Error;
};

TEST_F(JPEGMemorySourceObject, SkippingPastTheEndWarnsOncePerRefill)
{
    const JOCTET data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Case
    {
        long skip;
        int warnings;
        size_t left;
        int markerOffset; // -1: still in the data
    };
    // With 10 bytes of data, skipping 10 empties the buffer without a refill. Skipping 11 refills
    // once with the 2-byte marker and leaves 1. Skipping 13 uses 10 + 2 and refills again for the
    // last byte, so two warnings. Skipping 16 takes three refills and ends with none left. A
    // negative count does nothing.
    const Case cases[] = {
        {-5, 0, 10, -1}, {0, 0, 10, -1}, {4, 0, 6, -1}, {10, 0, 0, -1},
        {11, 1, 1, 1},   {12, 1, 0, 2},  {13, 2, 1, 1}, {16, 3, 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.skip);
        m_Error.messages.clear();
        // Each round starts over on the same decompressor, so the position must be reset to the
        // start of the data.
        jpeg_memory_src(&m_Info, data, sizeof(data));
        const jpeg_memory_source_mgr* source = reinterpret_cast<const jpeg_memory_source_mgr*>(m_Info.src);
        (*m_Info.src->skip_input_data)(&m_Info, c.skip);
        EXPECT_EQ(m_Error.Count(120, -1), c.warnings);
        // The total equals the count of code 120, so no other warning was emitted.
        EXPECT_EQ(m_Error.messages.size(), (size_t)c.warnings);
        EXPECT_EQ(m_Info.src->bytes_in_buffer, c.left);
        if (c.markerOffset < 0)
        {
            EXPECT_EQ(m_Info.src->next_input_byte, data + (sizeof(data) - c.left));
        }
        else
        {
            EXPECT_EQ(m_Info.src->next_input_byte, source->eoi_buffer + c.markerOffset);
            EXPECT_EQ(source->eoi_buffer[0], 0xFF);
            EXPECT_EQ(source->eoi_buffer[1], 0xD9);
        }
        // What the reader gets next once the data is used up: the end-of-image marker, with one more warning.
        if (c.left == 0)
        {
            m_Error.messages.clear();
            // TRUE means that data is available; FALSE would tell libjpeg to suspend.
            EXPECT_TRUE((*m_Info.src->fill_input_buffer)(&m_Info));
            ASSERT_EQ(m_Info.src->bytes_in_buffer, 2u);
            EXPECT_EQ(m_Info.src->next_input_byte[0], 0xFF);
            EXPECT_EQ(m_Info.src->next_input_byte[1], 0xD9);
            EXPECT_EQ(m_Error.Count(120, -1), 1);
        }
    }
}

TEST_F(JPEGMemorySourceObject, ASecondCallReusesTheManager)
{
    const JOCTET first[4] = {1, 2, 3, 4};
    const JOCTET second[2] = {5, 6};
    jpeg_memory_src(&m_Info, first, sizeof(first));
    jpeg_source_mgr* manager = m_Info.src;
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->resync_to_restart, jpeg_resync_to_restart);
    jpeg_memory_src(&m_Info, second, sizeof(second));
    // The second call keeps the manager object and just points it at the new data.
    EXPECT_EQ(m_Info.src, manager);
    EXPECT_EQ(m_Info.src->next_input_byte, second);
    EXPECT_EQ(m_Info.src->bytes_in_buffer, sizeof(second));
}

TEST_F(JPEGMemorySourceObject, AnotherSourcesManagerIsNotTakenOver)
{
    // libjpeg's own memory source has no room for the fake marker: a manager of ours is made instead.
    const std::vector<uint8_t> jpeg = EncodeTestJpeg();
    jpeg_mem_src(&m_Info, jpeg.data(), (unsigned long)jpeg.size());
    jpeg_source_mgr* theirs = m_Info.src;
    jpeg_memory_src(&m_Info, jpeg.data(), jpeg.size());
    EXPECT_NE(m_Info.src, theirs);
    // The vector and the pointer are created before this point, so a jump back skips no
    // constructor or destructor. FAIL then leaves the test, and TearDown still destroys the
    // decompressor.
    if (setjmp(m_Error.jump) != 0)
        FAIL() << "decoding failed";
    // Reading the header shows that the replacement manager really feeds the decoder after the
    // switch.
    EXPECT_EQ(jpeg_read_header(&m_Info, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(m_Info.image_height, (JDIMENSION)kHeight);
    jpeg_abort_decompress(&m_Info);
}
}
