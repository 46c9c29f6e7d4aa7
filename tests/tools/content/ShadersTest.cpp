// The shaders generator: effect texts are checked and copied; a malformed one fails the run.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/FileTestSupport.h"
#include "platform/gfx/Effect.h"
#include "tools/content/Generators.h"

namespace fs = std::filesystem;

namespace {

// Four parent_path steps climb from tests/tools/content/ShadersTest.cpp to the root that holds
// content/, so moving this file to another depth means changing their number.
fs::path SourceContent() { return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "content"; }

// A small complete effect: the pass refers to the VS and FS blocks by name. It is both the input
// and the expected output of the copy test, so the two cannot drift apart.
const char kGood[] =
    "fxo 1\n"
    "parameter float4x4 WorldViewProjection\n"
    "glsl vertex VS\nin vec4 vs_Position;\nvoid main() { gl_Position = vec4(vs_Position.xyz, 1.0); }\nendglsl\n"
    "glsl fragment FS\nout vec4 o_Color;\nvoid main() { o_Color = vec4(1.0); }\nendglsl\n"
    "technique T\n    pass P0\n        vertex VS\n        fragment FS\n    end\nend\n";

// Runs just the generator named "shaders" from content into data and returns whether the run
// succeeded.
bool RunShaders(const fs::path& content, const fs::path& data)
{
    ContentContext ctx(content, data);
    ctx.SetQuiet(true);
    return RunContentGenerators(ctx, {"shaders"});
}

TEST(ContentShaders, CheckedAndCopiedByteForByte)
{
    filetest::TempFolder content, data;
    filetest::WriteText((fs::path(content.Path()) / "shaders/good.fxo").string(), kGood);
    ASSERT_TRUE(RunShaders(content.Path(), data.Path()));
    std::vector<uint8_t> bytes = filetest::ReadBytes((fs::path(data.Path()) / "shaders/good.fxo").string());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kGood);
}

TEST(ContentShaders, MalformedEffectFailsTheRun)
{
    const char* const bad[] = {
        "fxo 1\ntechnique T\nend\n",                       // no passes
        "not an effect\n",
        "fxo 1\nglsl vertex VS\nvoid main() {}\n",          // code never ends
    };
    for (const char* text : bad) {
        // New folders for each text, so a file from an earlier round cannot decide this one's
        // result.
        filetest::TempFolder content, data;
        // A sound effect sits beside the bad one, so one malformed file must fail the run even
        // when another passes.
        filetest::WriteText((fs::path(content.Path()) / "shaders/good.fxo").string(), kGood);
        filetest::WriteText((fs::path(content.Path()) / "shaders/bad.fxo").string(), text);
        EXPECT_FALSE(RunShaders(content.Path(), data.Path())) << text;
        // The rejected text must not reach the data folder either.
        EXPECT_FALSE(fs::exists(fs::path(data.Path()) / "shaders/bad.fxo")) << text;
    }
}

TEST(ContentShaders, CheckedInEffectsAreWellFormed)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(SourceContent() / "shaders")) {
        if (entry.path().extension() != ".fxo")
            continue;
        std::vector<uint8_t> bytes = filetest::ReadBytes(entry.path().string());
        std::string errors;
        // Checks the text directly rather than through a run, so a failure gives the file and its
        // errors and the loop goes on to the next.
        EXPECT_TRUE(gfx::Effect::CheckText(std::string(bytes.begin(), bytes.end()), &errors))
            << entry.path() << ": " << errors;
        found.push_back(entry.path().stem().string());
    }
    // Without these names, a folder with no effects in it would pass, as the loop above would
    // check nothing.
    for (const char* required : {"font", "sprite"})
        EXPECT_NE(std::find(found.begin(), found.end(), required), found.end()) << required;
}

}  // namespace
