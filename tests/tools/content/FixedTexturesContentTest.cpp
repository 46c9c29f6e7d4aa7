// The fixed textures start-up loads and Brackenfield's big-screen video, as the content tool
// writes them: sizes, and the parts of each picture the game relies on.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/FileTestSupport.h"
#include "platform/gfx/Image.h"
#include "platform/video/AviFile.h"
#include "tools/content/Generators.h"

namespace {

// The generators run once for the whole suite and the tests only read what they wrote, so the
// tests can run in any order. The folders and the result are static because SetUpTestSuite has no
// fixture object to store them in.
class FixedTexturesContent : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_content = std::make_unique<filetest::TempFolder>();
        s_data = std::make_unique<filetest::TempFolder>();
        // The video goes with its track's source.
        std::filesystem::create_directories(s_content->Path() / "tracks/Brackenfield");
        ContentContext ctx(s_content->Path(), s_data->Path());
        ctx.SetQuiet(true);
        // The result is kept rather than checked here; each test asserts it first, before it opens
        // a generated file.
        s_ok = RunContentGenerators(ctx, {"fixedtextures", "samplevideo"});
    }
    static void TearDownTestSuite()
    {
        s_content.reset();
        s_data.reset();
    }
    // At does no range check and assumes four bytes a texel with rows packed edge to edge. In the
    // 32-wide skid texture, At(5, 10) is byte (10 * 32 + 5) * 4 = 1300. The pointer goes into
    // image, so it lasts only as long as the Picture does.
    struct Picture {
        gfx::Image image;
        // B, G, R, A of texel (x, y) of the top level.
        const uint8_t* At(uint32_t x, uint32_t y) const { return image.Level(0, 0) + (y * image.width + x) * 4; }
    };
    static Picture Load(const char* name)
    {
        Picture p;
        // Load returns a value, and gtest's ASSERT macros need a void function, so a failed load
        // is recorded here without stopping the caller.
        EXPECT_TRUE(gfx::LoadImageFile((s_data->Path() / name).string().c_str(), p.image)) << name;
        return p;
    }
    static inline std::unique_ptr<filetest::TempFolder> s_content;
    static inline std::unique_ptr<filetest::TempFolder> s_data;
    static inline bool s_ok = false;
};

TEST_F(FixedTexturesContent, EachTextureHoldsWhatItsPassDrawsWith)
{
    ASSERT_TRUE(s_ok);
    const struct {
        const char* name;
        uint32_t    width, height;
    } sizes[] = {{"blankshadowmap.dds", 16, 16}, {"skid.dds", 32, 64},       {"minimapcar.dds", 32, 32},
                 {"minimaprect.dds", 128, 128},  {"odowheel.dds", 256, 32}, {"carscratches.dds", 256, 256}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.name);
        const Picture p = Load(s.name);
        EXPECT_EQ(p.image.width, s.width);
        EXPECT_EQ(p.image.height, s.height);
        // At's four-byte step, and the channel numbers used below, hold only for this format.
        EXPECT_EQ(p.image.format, gfx::Format::A8R8G8B8);
    }

    const Picture blank = Load("blankshadowmap.dds");
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(std::vector<uint8_t>(blank.At(i, i), blank.At(i, i) + 4), (std::vector<uint8_t>{255, 255, 255, 255}))
            << "nothing is in shadow";

    const Picture skid = Load("skid.dds");
    EXPECT_LT(skid.At(0, 10)[3], 30) << "soft shoulders";
    EXPECT_GT(skid.At(5, 10)[3], 120) << "rubber across the tread";
    EXPECT_LT(skid.At(9, 10)[3], skid.At(5, 10)[3]) << "a groove";

    const Picture car = Load("minimapcar.dds");
    EXPECT_EQ(car.At(16, 18)[3], 255) << "the marker's body";
    EXPECT_GT(car.At(16, 18)[1], 240) << "white, so the marker's colour shows";
    EXPECT_EQ(car.At(2, 2)[3], 0);
    EXPECT_GT(car.At(16, 4)[3], 0) << "nose up";
    EXPECT_EQ(car.At(16, 29)[3], 0) << "notched at the back";
    EXPECT_EQ(car.At(4, 6)[3], 0) << "pointed";

    const Picture rect = Load("minimaprect.dds");
    EXPECT_EQ(rect.At(0, 0)[3], 0) << "rounded corner";
    EXPECT_GT(rect.At(64, 64)[3], 120);
    EXPECT_LT(rect.At(64, 64)[1], 60) << "dark ground for the light track";
    EXPECT_GT(rect.At(64, 3)[1], rect.At(64, 64)[1] + 60) << "a light rim";

    const Picture odo = Load("odowheel.dds");
    // The strip is read as cells 16 texels wide, sampled at their centres: cell 6 at x = 104 and
    // cell 5 at x = 88, both half way down the 16 rows at y = 8.
    const uint8_t* tenths = odo.At(6 * 16 + 8, 8);
    const uint8_t* kilometres = odo.At(5 * 16 + 8, 8);
    EXPECT_GT(tenths[2], tenths[1] + 60) << "the tenths drum is red";
    EXPECT_LT(std::abs(kilometres[2] - kilometres[1]), 10) << "the others grey";
    EXPECT_GT(kilometres[1], odo.At(5 * 16 + 8, 0)[1]) << "lit in the middle of the drum";

    const Picture scratches = Load("carscratches.dds");
    int strokes = 0, clear = 0;
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            (scratches.At(x, y)[3] > 150 ? strokes : clear)++;
    EXPECT_GT(strokes, 500);
    // The two counts add up to 65536, so this passes only while strokes is at most 10922, about a
    // sixth of the texture.
    EXPECT_GT(clear, strokes * 5) << "scratches, not a coat of paint";
}

TEST_F(FixedTexturesContent, TheBigScreenVideoPlaysInTheReadersFormat)
{
    ASSERT_TRUE(s_ok);
    vid::AviFile file;
    ASSERT_TRUE(file.Open((s_data->Path() / "tracks/Brackenfield/jumbo.avi").string()));
    EXPECT_EQ(file.Format().width, 320);
    // A bitmap header may give a negative height to mark top-down rows, so only the magnitude is
    // compared.
    EXPECT_EQ(std::abs(file.Format().height), 240);
    EXPECT_EQ(file.Info().length, 100);
    EXPECT_EQ(file.TimeToSample(1000), 25) << "25 frames a second";
    std::unique_ptr<vid::Decoder> decoder = vid::LocateDecoder(file.Info().handler, file.Format());
    ASSERT_NE(decoder, nullptr);
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> first(320 * 240), middle(320 * 240);
    ASSERT_TRUE(file.ReadFrame(0, bytes));
    ASSERT_TRUE(decoder->Decode(bytes.data(), bytes.size(), first.data()));
    // Frame 50 goes to the same decoder straight after frame 0, so it has to decode without frames
    // 1 to 49.
    ASSERT_TRUE(file.ReadFrame(50, bytes));
    ASSERT_TRUE(decoder->Decode(bytes.data(), bytes.size(), middle.data()));
    // The red caption band across the middle, the caption itself white in it half way through.
    const uint32_t band = middle[100 * 320 + 4];
    EXPECT_GT(static_cast<int>(band >> 16 & 0xFF), 150);
    EXPECT_LT(static_cast<int>(band >> 8 & 0xFF), 80);
    int white = 0;
    // Blue tells the caption from its band: white is high in it and red is not. Row 116 is scanned
    // in full, so the caption may be anywhere along it.
    for (int x = 0; x < 320; ++x)
        white += (middle[116 * 320 + x] & 0xFF) > 200 ? 1 : 0;
    EXPECT_GT(white, 20) << "the caption is in view";
    EXPECT_NE(first, middle) << "it moves";
}

}  // namespace
