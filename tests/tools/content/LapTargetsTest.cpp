// Target lap times: a layout's measured Stock100 per class from content/tracks/laptimes.targets
// reaches its laptimes.txt with the other five targets derived from it; a class without one is
// estimated from the racing line; a bad targets file fails the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game/data/TrackDefinition.h"
#include "tests/engine/core/FileTestSupport.h"
#include "tools/content/Generators.h"

namespace fs = std::filesystem;

namespace {

// A rounded rectangle of some 1.2 km.
const char kLoop[] = "name Loop\nstart 40\npoint 0 0 0 0\npoint 400 0 0 0\npoint 400 -200 0 0\npoint 0 -200 0 0\n";

// Builds the loop (and the targets file when given) and reads its lap-time targets back as the
// game does; false when the run failed.
bool BuildLoop(const char* targets, CArray<LapTimeTargets>& out)
{
    filetest::TempFolder content, data;
    fs::create_directories(content.Path() / "tracks/Loop");
    filetest::WriteText(content / "tracks/Loop/loop.track", kLoop);
    if (targets)
        filetest::WriteText(content / "tracks/laptimes.targets", targets);
    ContentContext ctx(content.Path(), data.Path());
    ctx.SetQuiet(true);
    const bool ok = RunContentGenerators(ctx, {"tracks"});
    CTrackDefinition track;
    EXPECT_TRUE(track.Load((data / "tracks/Loop").c_str(), false));
    out = track.m_lapTimeTargets;
    return ok;
}

TEST(LapTargets, MeasuredClassesTakeTheirTimeAndTheOthersTheLineEstimate)
{
    CArray<LapTimeTargets> estimated, measured;
    ASSERT_TRUE(BuildLoop(nullptr, estimated));
    ASSERT_TRUE(BuildLoop("# measured\n[Elsewhere]\nClass1 = 12\n[Loop]\nClass0 = 61.5\nClass2 = 40.25\n", measured));
    ASSERT_EQ(estimated.GetSize(), 3);
    ASSERT_EQ(measured.GetSize(), 3);
    // The estimate: class 0 (S) the fastest, each class after it slower, from about a minute
    // round the loop.
    EXPECT_LT(estimated[0].Stock100, estimated[1].Stock100);
    EXPECT_LT(estimated[1].Stock100, estimated[2].Stock100);
    EXPECT_GT(estimated[0].Stock100, 30.0f);
    EXPECT_NE(estimated[0].Stock100, 61.5f);

    EXPECT_FLOAT_EQ(measured[0].Stock100, 61.5f);
    EXPECT_FLOAT_EQ(measured[1].Stock100, estimated[1].Stock100) << "another layout's time is not this one's";
    EXPECT_FLOAT_EQ(measured[2].Stock100, 40.3f) << "to a tenth";
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        const LapTimeTargets& t = measured[c];
        EXPECT_NEAR(t.Stock90, t.Stock100 * 1.08f, 1e-3f);
        EXPECT_NEAR(t.Stock80, t.Stock100 * 1.16f, 1e-3f);
        EXPECT_NEAR(t.Modified100, t.Stock100 * 0.94f, 1e-3f);
        EXPECT_NEAR(t.Modified90, t.Stock100 * 1.02f, 1e-3f);
        EXPECT_NEAR(t.Modified80, t.Stock100 * 1.1f, 1e-3f);
    }
}

TEST(LapTargets, ABadTargetsFileFailsTheRun)
{
    for (const char* targets : {
             "[Loop]\nClass3 = 50\n",    // no such class
             "[Loop]\nClass-1 = 50\n",
             "[Loop]\nClass0 = fast\n",  // not a time
             "[Loop]\nClass0 = 50 s\n",
             "[Loop]\nClass0 = -5\n",
             "[Loop]\nClass0 = 0\n",
             "[Loop]\nLap = 50\n",       // not a class
             "Class0 = 50\n",            // no layout
             "[Loop\nClass0 = 50\n",     // not key-value text
         }) {
        SCOPED_TRACE(targets);
        CArray<LapTimeTargets> out;
        EXPECT_FALSE(BuildLoop(targets, out));
    }
}

}  // namespace
