/*
 * Checks how a car folder becomes a car definition, from the values in its text file through the
 * mesh's parts, wheel sizes and skins to the list of cars a scan keeps. Tests that need a folder
 * write a small one to disk, load it and read the fields back; mesh results are either handed
 * straight to ApplyMeshInfo or supplied by fake loaders. The steps have an order: Load reads the
 * folder, LoadMesh fills parts and skins, and LoadDamageModel works only after that. The loaders
 * and the car list are shared by all definitions, so the hook tests clear the loaders when they
 * end.
 */
#include "game/data/CarDefinition.h"

#include "GameFixtures.h"
#include "engine/core/DataFile.h"
#include "game/data/DefinitionChecks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using fixtures::TempFolder;
using fixtures::WriteBytes;
using fixtures::WriteDataFile;
using fixtures::WriteGraph;

// CarMeshPart stores its type as a plain integer, so the expected enum value is converted before
// the two are compared.
int32_t Type(ECarPartType type) { return static_cast<int32_t>(type); }

TEST(CarParts, SubsetNamesAreClassifiedWithTheLastMatchWinning)
{
    // Names can match several patterns, and these pin down which one decides. "brake_fleft" is a
    // wheel although it contains "brake", while "fl_brake" is a brake; "unused_glass" is glass,
    // but "unused" alone is ignored. Case does not matter, as "FR_BRAKE" and "BrBrake" show.
    // Adding or reordering a pattern in the classifier can therefore change names that seem
    // unrelated to it.
    const struct {
        const char*  name;
        ECarPartType type;
        int32_t      minDetail;
        int32_t      maxDetail;
    } cases[] = {
        {"BodyShell", ECarPartType::Body, 0, 101},
        {"Wheel_FLeft_Brake", ECarPartType::WheelFrontLeft, 5, 101},
        {"MSH-FL_BAlloy", ECarPartType::BlurRimFrontLeft, 5, 101},
        {"brake_fleft", ECarPartType::WheelFrontLeft, 5, 101},
        {"fl_brake", ECarPartType::BrakeFrontLeft, 50, 101},
        {"FR_BRAKE", ECarPartType::BrakeFrontRight, 50, 101},
        {"brake_fright", ECarPartType::WheelFrontRight, 5, 101},
        {"blbrake", ECarPartType::BrakeBackLeft, 50, 101},
        {"BrBrake", ECarPartType::BrakeBackRight, 50, 101},
        {":MLFW", ECarPartType::WheelFrontLeft, 0, -1},
        {":mrrw", ECarPartType::WheelBackRight, 0, -1},
        {":HLMW", ECarPartType::WheelFrontLeft, 5, 101},
        {"DriverModel", ECarPartType::Driver, 5, 101},
        {"interior_dash", ECarPartType::Interior, 20, 101},
        {"windowGlass", ECarPartType::Glass, 0, 101},
        {"headlight_lenz", ECarPartType::Glass, 0, 101},
        {"unused_glass", ECarPartType::Glass, 0, 101},
        {"unused", ECarPartType::Ignored, 0, 101},
        {":MB", ECarPartType::Body, 0, -1},
        {":TB", ECarPartType::Body, 0, -1},
        {":OND", ECarPartType::Interior, 20, 101},
        {":ODL", ECarPartType::Driver, 20, 101},
        {":OLM", ECarPartType::MirrorLeft, 20, 101},
        {":ORB", ECarPartType::BrakeFrontRight, 50, 101},
        {":OL", ECarPartType::PartOL, 20, 101},
        {":OT", ECarPartType::PartOT, 0, 101},
        {"msh-brAlloy", ECarPartType::RimBackRight, 5, 101},
        {"tyre_bright", ECarPartType::WheelBackRight, 5, 101},
        {"hub_bleft", ECarPartType::WheelBackLeft, 5, 101},
        {"FRRIM", ECarPartType::WheelFrontRight, 5, 101},
        {"interior_fldisc", ECarPartType::WheelFrontLeft, 5, 101},
    };
    for (const auto& c : cases) {
        CarMeshPart part = ClassifyCarPart(c.name);
        EXPECT_EQ(part.partType, Type(c.type)) << c.name;
        // The two detail limits come with the matched pattern and not with the part type alone:
        // ":MLFW" and ":HLMW" are both the front left wheel, but with 0 to -1 and 5 to 101.
        EXPECT_EQ(part.minDetail, c.minDetail) << c.name;
        EXPECT_EQ(part.maxDetail, c.maxDetail) << c.name;
    }
}

// The test framework builds a new fixture for each test, so each one starts with its own temporary
// folder and no cars left from another.
class CarDefinitionTest : public fixtures::GameDataTest {
protected:
    // A car folder: the mesh file, car.txt from the given source, and a torque curve.
    std::string MakeCar(const std::string& name, const std::string& carText, bool withMesh = true)
    {
        // Forward slashes serve the file helpers here; the path handed back uses backslashes, so
        // Load is also tested on paths written that way.
        std::string folder = m_data / ("cars/" + name);
        std::filesystem::create_directories(folder);
        if (withMesh)
            WriteBytes(folder + "/car.msh", std::vector<uint8_t>(16, 7));
        // The helper stores the text under the name car.txt.enc, which is the file that tests must
        // remove or damage. Load is still asked for the plain name.
        WriteDataFile(folder + "/car.txt", carText);
        WriteGraph(folder + "/torque.gph", {{0.1f, 0.2f}, {0.5f, 0.3f}, {0.8f, 0.25f}});
        return m_data.Path() + "\\cars\\" + name;
    }

    // Each call rewrites the same folder but makes a new definition, because Load on one that is
    // already loaded returns true without reading anything. The source text is printed on failure
    // to tell table cases apart.
    std::unique_ptr<CCarDefinition> Loaded(const std::string& carText, bool expectOk = true)
    {
        std::string folder = MakeCar("Car", carText);
        auto car = std::make_unique<CCarDefinition>();
        EXPECT_EQ(car->Load(folder.c_str()), expectOk) << carText;
        return car;
    }

    TempFolder m_data;
};

TEST_F(CarDefinitionTest, MissingKeysGiveTheDefaults)
{
    // One harmless key, so each other value checked below is a default. Some are plain constructor
    // values, others result from a rule applied to missing keys, such as the drive shares.
    auto car = Loaded("[General]\nDisplayName=Fute GT\n");
    EXPECT_STREQ(car->m_displayName, "Fute GT");
    EXPECT_TRUE(car->m_loaded);
    EXPECT_FALSE(car->m_modified);
    EXPECT_EQ(car->m_price, 5000);
    EXPECT_EQ(car->m_carClass, 0);
    EXPECT_STREQ(car->m_soundFolder, "v8sc");
    EXPECT_EQ(car->m_doors, 4);
    EXPECT_EQ(car->m_year, 1955);
    EXPECT_EQ(car->m_params.m_mass, 1400);
    EXPECT_EQ(car->m_params.m_numGears, 0);
    EXPECT_FLOAT_EQ(car->m_params.m_power, 2.0f);
    EXPECT_FLOAT_EQ(car->m_params.m_frontBrakeStrength, 0.1f);
    EXPECT_FLOAT_EQ(car->m_params.m_rearBrakeStrength, 0.07f);
    EXPECT_EQ(car->m_params.m_gearChangeTime, 10);
    // With neither FWD nor RWD in the file the car is rear driven, so the two shares still add up
    // to 1.
    EXPECT_FLOAT_EQ(car->m_params.m_rearDrive, 1.0f);
    EXPECT_FLOAT_EQ(car->m_cameraCinemaDirection[2], 1.0f);
    // Not a default: these are the three points of the curve MakeCar writes next to car.txt.
    EXPECT_EQ(car->m_params.m_torqueCurve.GetPointCount(), 3);
    // The spec sheet holds text as given in the file, so a missing price stays blank here although
    // m_price falls back to 5000.
    EXPECT_STREQ(car->m_specSheet.texts[SpecPrice].GetText(), "");
    EXPECT_TRUE(car->m_lights.IsEmpty());
    // No upgrades file: one stock level everywhere.
    for (const CArray<UpgradeRecord>& table : car->m_upgrades)
        EXPECT_EQ(table.GetSize(), 1);
}

TEST_F(CarDefinitionTest, CarFileValuesAreClampedAndNormalised)
{
    using Check = std::function<void(const CCarDefinition&)>;
    // Each case is a complete car.txt and a check of only the fields it is about. Where a key is
    // left out on purpose, the check looks at what takes its place.
    const struct {
        const char* source;
        Check       check;
    } cases[] = {
        {"[Params]\nNumGears=9\nGearRatio7=0.6\nGearRatio8=0.5\n",
         [](const CCarDefinition& c) {
             // Nine gears are cut to seven. Gear n is stored at index n + 1, so GearRatio7 lands
             // in index 8, and GearRatio8, past the cut, is not read and index 9 stays 0.
             EXPECT_EQ(c.m_params.m_numGears, 7);
             EXPECT_FLOAT_EQ(c.m_params.m_gearRatios[8], 0.6f);
             EXPECT_FLOAT_EQ(c.m_params.m_gearRatios[9], 0.0f);
         }},
        {"[Params]\nNumGears=-3\n", [](const CCarDefinition& c) { EXPECT_EQ(c.m_params.m_numGears, 0); }},
        {"[Params]\nNumGears=2\nGearRatio1=3.1\n",
         [](const CCarDefinition& c) {
             // The gear count decides which keys are looked up. With two gears, indexes 2 and 3
             // are overwritten, the second with 0 since its key is absent, and index 4 is left
             // untouched.
             EXPECT_FLOAT_EQ(c.m_params.m_gearRatios[2], 3.1f);
             EXPECT_FLOAT_EQ(c.m_params.m_gearRatios[3], 0.0f);       // listed, key missing
             EXPECT_FLOAT_EQ(c.m_params.m_gearRatios[4], 1.34f);      // not listed: constructor
         }},
        {"[Params]\nWeight=50\n", [](const CCarDefinition& c) { EXPECT_EQ(c.m_params.m_mass, 100); }},
        {"[Params]\nWeight=1250\n", [](const CCarDefinition& c) { EXPECT_EQ(c.m_params.m_mass, 1250); }},
        {"[Params]\nFWD=1\nRWD=1\n",
         [](const CCarDefinition& c) {
             // The drive values are weights, divided by their sum: 1 / (1 + 1) is a half for each
             // axle.
             EXPECT_FLOAT_EQ(c.m_params.m_frontDrive, 0.5f);
             EXPECT_FLOAT_EQ(c.m_params.m_rearDrive, 0.5f);
         }},
        {"[Params]\nFWD=0\nRWD=0\n",
         [](const CCarDefinition& c) {
             // Both weights are zero, so dividing by the sum would give no usable share; the car
             // falls back to rear drive.
             EXPECT_FLOAT_EQ(c.m_params.m_frontDrive, 0.0f);
             EXPECT_FLOAT_EQ(c.m_params.m_rearDrive, 1.0f);
         }},
        {"[Params]\nFWD=3\nRWD=1\n",
         [](const CCarDefinition& c) {
             // Weights need not be 0 or 1: 3 and 1 give 3 / 4 to the front and 1 / 4 to the rear.
             EXPECT_FLOAT_EQ(c.m_params.m_frontDrive, 0.75f);
             EXPECT_FLOAT_EQ(c.m_params.m_rearDrive, 0.25f);
         }},
        {"[Lights]\nNumLights=4\n[Light 0]\nIntensity=12\nType=Head\nColor=Yellow\n[Light 1]\nType=Rear\n"
         "Intensity=5\nColor=Red\n[Light 2]\nColor=blue\n[Light 3]\nColor=Orange\nType=\n",
         [](const CCarDefinition& c) {
             ASSERT_EQ(c.m_lights.GetSize(), 4);
             // The stored intensity is scaled from the number in the file: 12 on this head light
             // becomes 1.8, 5 on the rear light becomes 0.5, and a light without the key gets 0.2.
             EXPECT_FLOAT_EQ(c.m_lights[0].intensity, 1.8f);
             // Colours are alpha, red, green and blue from the high byte down, so yellow is full
             // alpha, red and green with no blue.
             EXPECT_EQ(c.m_lights[0].colour, 0xFFFFFF00u);
             // Only the first letter of the type word is kept, and an empty word, as for light 3,
             // gives 0.
             EXPECT_EQ(c.m_lights[0].type, 'H');
             EXPECT_FLOAT_EQ(c.m_lights[1].intensity, 0.5f);
             EXPECT_EQ(c.m_lights[1].colour, 0xFFFF0000u);
             EXPECT_FLOAT_EQ(c.m_lights[2].intensity, 0.2f);
             // The name "blue" comes out as a partly transparent white and not as pure blue.
             EXPECT_EQ(c.m_lights[2].colour, 0xC0FFFFFFu);
             EXPECT_EQ(c.m_lights[3].colour, 0xFFFF8000u);
             EXPECT_EQ(c.m_lights[3].type, 0);
         }},
        {"[Lights]\nNumLights=-2\n", [](const CCarDefinition& c) { EXPECT_TRUE(c.m_lights.IsEmpty()); }},
        {"[Exhausts]\nNumExhausts=2\n[Exhaust 0]\nx=0.5\nzdir=-2\n[Exhaust 1]\n",
         [](const CCarDefinition& c) {
             ASSERT_EQ(c.m_exhausts.GetSize(), 2);
             // Only x is given in this section, so y takes its default of 1. The zdir of -2 comes
             // back as -1: the stored direction does not exceed unit length here.
             EXPECT_FLOAT_EQ(c.m_exhausts[0].position[0], 0.5f);
             EXPECT_FLOAT_EQ(c.m_exhausts[0].position[1], 1.0f);
             EXPECT_FLOAT_EQ(c.m_exhausts[0].direction[2], -1.0f);
             // A section with no keys still counts as an exhaust and is filled with defaults,
             // since NumExhausts alone sets the size of the list.
             EXPECT_FLOAT_EQ(c.m_exhausts[1].position[2], 1.0f);
         }},
        {"[CameraBonnet]\nx=0.1\ny=1.2\nz=0.3\n[CameraCinema]\nz=2\nvy=1\n",
         [](const CCarDefinition& c) {
             // The cinema camera starts from the bonnet camera's position and replaces only the
             // keys it has itself: x and y are inherited, z is its own.
             EXPECT_FLOAT_EQ(c.m_cameraCinemaPosition[0], 0.1f);
             EXPECT_FLOAT_EQ(c.m_cameraCinemaPosition[1], 1.2f);
             EXPECT_FLOAT_EQ(c.m_cameraCinemaPosition[2], 2.0f);
             EXPECT_FLOAT_EQ(c.m_cameraCinemaDirection[1], 1.0f);
             // The default direction along z stays when only vy is given, and the vector is not
             // normalised: y and z are both 1.
             EXPECT_FLOAT_EQ(c.m_cameraCinemaDirection[2], 1.0f);
         }},
        {"[General]\nPrice=12000\nClass=3\nCountryCode=DE\nUtility=2\nTopSpeed=250 km/h\nSoundFolder=i4\n",
         [](const CCarDefinition& c) {
             EXPECT_EQ(c.m_price, 12000);
             EXPECT_EQ(c.m_carClass, 3);
             EXPECT_STREQ(c.m_countryCode, "DE");
             // The flag is read as a number, and 2 counts as true just as 1 would.
             EXPECT_TRUE(c.m_utility);
             // The top speed is kept as text with its unit and is not parsed.
             EXPECT_STREQ(c.m_specSheet.texts[SpecTopSpeed].GetText(), "250 km/h");
             EXPECT_STREQ(c.m_specSheet.texts[SpecCountryCode].GetText(), "DE");
             EXPECT_STREQ(c.m_soundFolder, "i4");
         }},
    };
    for (const auto& c : cases) {
        // Loaded already expects success, so a source that fails to load is reported even before
        // its check runs.
        auto car = Loaded(c.source);
        SCOPED_TRACE(c.source);
        c.check(*car);
    }
}

TEST_F(CarDefinitionTest, BrokenFoldersAreRejected)
{
    // Each of these folders has exactly one thing wrong: no mesh, no text, a damaged text or a
    // damaged curve. A single rejection can thus be traced to a single cause.
    std::string noMesh = MakeCar("NoMesh", "[General]\nDisplayName=A\n", false);
    std::string noText = MakeCar("NoText", "[General]\nDisplayName=B\n");
    std::filesystem::remove(m_data / "cars/NoText/car.txt.enc");
    std::string badText = MakeCar("BadText", "[General]\nDisplayName=C\n");
    // One changed byte inside the stored file is enough for the load to be refused, where a few
    // odd values would otherwise slip into the car.
    fixtures::FlipByte(m_data / "cars/BadText/car.txt.enc", 12);
    std::string badCurve = MakeCar("BadCurve", "[General]\nDisplayName=D\n");
    fixtures::FlipByte(m_data / "cars/BadCurve/torque.gph", 9);
    for (const std::string& folder : {noMesh, noText, badText, badCurve}) {
        // A new definition for each folder, so that no earlier state can influence the result.
        CCarDefinition car;
        EXPECT_FALSE(car.Load(folder.c_str())) << folder;
    }

    // A missing curve is no failure: the car just has no torque.
    std::string noCurve = MakeCar("NoCurve", "[General]\nDisplayName=E\n");
    std::filesystem::remove(m_data / "cars/NoCurve/torque.gph");
    CCarDefinition car;
    EXPECT_TRUE(car.Load(noCurve.c_str()));
    EXPECT_EQ(car.m_params.m_torqueCurve.GetPointCount(), 0);
    // The order matters: this call succeeds only because the load above did. On a new definition
    // the same path would have no files to read.
    EXPECT_TRUE(car.Load("no such folder"));  // already loaded: true at once
}

TEST_F(CarDefinitionTest, ValuesNoCarCanHaveFailTheLoadNamingTheKey)
{
    // Numbers such as 1e999 are too large for a float and become infinite. In the case with 3e38
    // twice, each value still fits, but their sum of 6e38 does not, so the key that completes the
    // sum, RWD, is the one named.
    const struct {
        const char* source;
        const char* bad;  // "" when the car loads
    } cases[] = {
        {"[Params]\nFWD=1e999\n", "key FWD in [Params]"},            // the shares would be NaN
        {"[Params]\nFWD=1\nRWD=-0.5\n", "key RWD in [Params]"},     // shares 2 and -1
        {"[Params]\nFWD=3e38\nRWD=3e38\n", "key RWD in [Params]"},  // an infinite sum
        {"[Params]\nPower=1e39\n", "key Power in [Params]"},
        {"[Params]\nPower=-2\n", "key Power in [Params]"},
        {"[Params]\nFinalDriveRatio=-3.5\n", "key FinalDriveRatio in [Params]"},
        {"[Params]\nFinalDriveRatioFudge=-1\n", "key FinalDriveRatioFudge in [Params]"},
        {"[Params]\nRearLatGrip=-0.1\n", "key RearLatGrip in [Params]"},
        {"[Params]\nFrontBrakeStrength=-1\n", "key FrontBrakeStrength in [Params]"},
        {"[Params]\nFrontERP=1.5\n", "key FrontERP in [Params]"},
        {"[Params]\nRearCFM=-0.001\n", "key RearCFM in [Params]"},
        {"[Params]\nNumGears=3\nGearRatio3=-1e999\n", "key GearRatio3 in [Params]"},
        {"[Params]\nPhysicsFats=-1e999\n", "key PhysicsFats in [Params]"},
        {"[CameraCinema]\nvz=1e309\n", "key vz in [CameraCinema]"},
        {"[Exhausts]\nNumExhausts=1\n[Exhaust 0]\nydir=1e40\n", "key ydir in [Exhaust 0]"},
        {"[Lights]\nNumLights=2\n[Light 1]\nx=-1e40\n", "key x in [Light 1]"},
        {"[Back Left Wheel]\nr=-0.3\n", "key r in [Back Left Wheel]"},
        // The first bad value is named; values past the counts are not read and not checked.
        {"[Params]\nPower=1e999\nFWD=1e999\n", "key Power in [Params]"},
        {"[Params]\nNumGears=2\nGearRatio3=1e999\n[Lights]\nNumLights=1\n[Light 1]\nx=1e40\n", ""},
        // Edges that are still cars: no drive given, a reverse ratio, rigid joints.
        {"[Params]\nFWD=0\nRWD=0\nGearRatioR=-3.4\nFrontERP=1\nRearCFM=0\nPower=0\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        std::string folder = MakeCar("Car", c.source);
        CCarDefinition car;
        // The same entry settles both expectations: a car with a bad key must not load, and one
        // without must.
        EXPECT_EQ(car.Load(folder.c_str()), c.bad[0] == '\0');
        CDataFile file;
        ASSERT_TRUE(file.Load((folder + "\\car.txt").c_str()));
        // Load answers only yes or no, so the file is opened again and the check is asked directly
        // which key it objects to and in which section.
        EXPECT_EQ(FindBadCarValue(file), c.bad);
    }
}

TEST_F(CarDefinitionTest, AnAlteredUpgradesFileOnlyMarksTheCarModified)
{
    std::string folder = MakeCar("Car", "[General]\nDisplayName=Fute\n");
    // The upgrades file is written in full and then damaged, so the test covers an altered file
    // and not a missing one, which would leave m_modified false. Damage to car.txt, in contrast,
    // stops the load.
    WriteDataFile(m_data / "cars/Car/upgrades.txt", "[Tyre1]\nCost=100\nGripIncrease=1.1\n");
    fixtures::FlipByte(m_data / "cars/Car/upgrades.txt.enc", 10);
    CCarDefinition car;
    EXPECT_TRUE(car.Load(folder.c_str()));
    EXPECT_TRUE(car.m_modified);
}

TEST_F(CarDefinitionTest, WheelRadiiComeFromTheWheelParts)
{
    // The two numbers of a subset are the ends of its extent, and half the difference is the
    // radius: 0.6 gives 0.3, and 0.9 - 0.2 gives 0.35. The other front wheel's 0.25 does not lower
    // the 0.3. A radius of 0.05 is raised to 0.1, and an axle with no wheel part keeps 0.34.
    const struct {
        std::vector<CarMeshInfo::Subset> subsets;
        float                            front;
        float                            rear;
    } cases[] = {
        {{{"Body", "", -1.0f, 1.0f}}, 0.34f, 0.34f},
        {{{"fltyre", "", 0.0f, 0.6f}, {"fr_tyre", "", 0.0f, 0.5f}, {"body", "", 0.0f, 2.0f}}, 0.3f, 0.34f},
        {{{"fltyre", "", 0.0f, 0.1f}, {"brrim", "", 0.2f, 0.9f}}, 0.1f, 0.35f},
    };
    for (const auto& c : cases) {
        CCarDefinition car;
        CarMeshInfo info;
        info.subsets = c.subsets;
        // Works on a definition that was never loaded, since parts and radii depend on the mesh
        // information alone.
        car.ApplyMeshInfo(info);
        EXPECT_FLOAT_EQ(car.m_frontWheelRadius, c.front);
        EXPECT_FLOAT_EQ(car.m_rearWheelRadius, c.rear);
        // Each subset becomes a part at the same index, whether or not it is a wheel.
        EXPECT_EQ(car.m_parts.GetSize(), static_cast<int32_t>(c.subsets.size()));
    }
}

TEST_F(CarDefinitionTest, SkinFoldersWithMatchingTexturesBecomeSkins)
{
    std::string folder = MakeCar("Car", "[General]\nDisplayName=Fute\n");
    std::string base = m_data / "cars/Car";
    // A skin.txt in the car's own folder describes the stock skin at index 0; those in subfolders
    // describe the skins that follow it.
    WriteDataFile(base + "/skin.txt", "Name=Factory\nColorR=10\nColorG=20\nColorB=30\n");
    // Capitals on purpose: the mesh names this texture "textures\body.dds", so the match has to
    // ignore both case and the folder part.
    WriteBytes(base + "/Red/BODY.DDS", {1});
    WriteDataFile(base + "/Red/skin.txt", "Name=Racing Red\nColorR=255\nColorG=0\nColorB=0\n");
    WriteBytes(base + "/Plain/glass.dds", {1});  // matches the glass subset; no skin.txt
    // No subset uses this texture, so the folder does not become a skin. The next one has a
    // matching texture but is skipped for the leading dot in its name.
    WriteBytes(base + "/Other/unrelated.dds", {1});
    WriteBytes(base + "/.hidden/body.dds", {1});

    CCarDefinition car;
    ASSERT_TRUE(car.Load(folder.c_str()));
    CarMeshInfo info;
    info.subsets = {{"Body", "textures\\body.dds", 0.0f, 1.0f}, {"Glass", "glass.dds", 0.0f, 1.0f}};
    car.ApplyMeshInfo(info);

    // The stock skin plus Plain and Red, in folder order after it.
    ASSERT_EQ(car.m_skins.GetSize(), 3);
    EXPECT_STREQ(car.m_skins[0]->name.GetText(), "Factory");
    // 10, 20 and 30 are 0A, 14 and 1E in hex, below a full alpha byte.
    EXPECT_EQ(car.m_skins[0]->colour, 0xFF0A141Eu);
    EXPECT_STREQ(car.m_skins[1]->name.GetText(), "Stock");  // "Plain" sorts first; no skin.txt
    EXPECT_EQ(car.m_skins[1]->colour, 0xFFFFFFFFu);
    // A skin's textures run parallel to the subsets: 0 is the body and 1 the glass. Plain holds
    // only the glass texture, so the body entry stays empty.
    EXPECT_TRUE(car.m_skins[1]->textures[0].empty());
    EXPECT_FALSE(car.m_skins[1]->textures[1].empty());
    EXPECT_STREQ(car.m_skins[2]->name.GetText(), "Racing Red");
    EXPECT_EQ(car.m_skins[2]->colour, 0xFFFF0000u);
    EXPECT_NE(car.m_skins[2]->textures[0].find("BODY.DDS"), std::string::npos);

    EXPECT_EQ(car.FindSkin("racing red"), 2);
    // An unknown name falls back to index 0, the stock skin, so callers get a valid index as long
    // as the car has skins.
    EXPECT_EQ(car.FindSkin("No such skin"), 0);

    // A rebuild starts again from the stock skin.
    car.ApplyMeshInfo(info);
    EXPECT_EQ(car.m_skins.GetSize(), 3);
    car.UnloadMesh();
    EXPECT_TRUE(car.m_skins.IsEmpty());
}

TEST_F(CarDefinitionTest, WithoutAMeshLoaderLoadingTheMeshFailsAndKeepsNothing)
{
    // The loader is one static hook for all definitions, so it is cleared here and does not depend
    // on what ran before.
    CCarDefinition::SetMeshLoader(nullptr);
    CCarDefinition car;
    EXPECT_FALSE(car.LoadMesh(nullptr));
    EXPECT_FALSE(car.m_meshLoaded);
    EXPECT_TRUE(car.m_skins.IsEmpty());
}

TEST_F(CarDefinitionTest, TheScanKeepsEveryCarThatLoadsInFolderOrder)
{
    // Both cars share a display name so that the lookup below has a duplicate to choose from.
    MakeCar("Beta", "[General]\nDisplayName=Twin\n");
    MakeCar("alpha", "[General]\nDisplayName=Twin\n");
    MakeCar("NoMesh", "[General]\nDisplayName=Gone\n", false);
    MakeCar(".hidden", "[General]\nDisplayName=Hidden\n");
    WriteBytes(m_data / "cars/loose-file.txt", {1});
    ASSERT_TRUE(ScanCars(m_data.Path().c_str()));
    ASSERT_EQ(g_CarDefinitions.GetSize(), 2);
    // Folder order ignores case: by character code "Beta" would come before "alpha".
    EXPECT_NE(std::string(g_CarDefinitions[0]->GetFolder()).find("alpha"), std::string::npos);
    // The lookup ignores case too, and of two cars with the same name it returns the first in the
    // list.
    EXPECT_EQ(FindCarDefinition("twin"), g_CarDefinitions[0]);

    TempFolder empty;
    EXPECT_FALSE(ScanCars(empty.Path().c_str()));
    // The failed scan also clears the cars of the successful one, so pointers into the old list
    // must not be kept across a scan.
    EXPECT_TRUE(g_CarDefinitions.IsEmpty());
}

// Counts calls of the fake loader, which reveals whether a mesh was loaded again or reused. It is
// not reset by the fixture; tests set it to 0 before they count.
int g_meshLoads = 0;

bool FakeMeshLoader(CCarDefinition&, CTextureManager*, CarMeshInfo& info)
{
    ++g_meshLoads;
    // Chosen so that each result is distinct: heights of 0.64 and 0.7 give radii of 0.32 in front
    // and 0.35 at the rear, and ":MRRW" is a part whose upper detail limit is -1.
    info.subsets = {{"body", "body.dds", 0.0f, 1.5f}, {"fl_tyre", "", 0.0f, 0.64f}, {":MRRW", "", 0.0f, 0.7f}};
    return true;
}

bool FakeDamageLoader(CCarDefinition&, CTextureManager*, std::vector<CarVertex>& positions,
                      std::vector<CarVertex>& normals)
{
    // Two positions and two normals: the damage model is accepted when there is one normal for
    // each position.
    positions = {{1, 2, 3}, {4, 5, 6}};
    normals = {{0, 1, 0}, {0, 0, 1}};
    return true;
}

bool UnevenDamageLoader(CCarDefinition&, CTextureManager*, std::vector<CarVertex>& positions,
                        std::vector<CarVertex>& normals)
{
    // Reports success with one position and no normal, so the refusal has to come from
    // LoadDamageModel comparing the counts.
    positions = {{1, 2, 3}};
    normals.clear();
    return true;
}

class CarMeshHookTest : public CarDefinitionTest {
protected:
    void TearDown() override
    {
        // The hooks are static and would otherwise stay set for later tests, which expect no
        // loader unless they install one.
        CCarDefinition::SetMeshLoader(nullptr);
        CCarDefinition::SetDamageMeshLoader(nullptr);
        CarDefinitionTest::TearDown();
    }
};

TEST_F(CarMeshHookTest, TheMeshLoadsOnceAndTheDamageModelNeedsIt)
{
    CCarDefinition::SetMeshLoader(FakeMeshLoader);
    CCarDefinition::SetDamageMeshLoader(FakeDamageLoader);
    std::string folder = MakeCar("Car", "[General]\nDisplayName=Fute\n");
    CCarDefinition car;
    ASSERT_TRUE(car.Load(folder.c_str()));
    // Refused although a damage loader is installed, because the car mesh is not loaded yet.
    EXPECT_FALSE(car.LoadDamageModel(nullptr));  // before the car mesh

    g_meshLoads = 0;
    ASSERT_TRUE(car.LoadMesh(nullptr));
    // The second call also returns true but does not reach the loader, as the count of 1 shows.
    ASSERT_TRUE(car.LoadMesh(nullptr));
    EXPECT_EQ(g_meshLoads, 1);
    EXPECT_NE(std::string(car.m_meshPath).find("car.msh"), std::string::npos);
    ASSERT_EQ(car.m_parts.GetSize(), 3);
    EXPECT_EQ(car.m_parts[2].maxDetail, -1);
    EXPECT_FLOAT_EQ(car.m_frontWheelRadius, 0.32f);
    EXPECT_FLOAT_EQ(car.m_rearWheelRadius, 0.35f);
    EXPECT_EQ(car.m_skins.GetSize(), 1);

    ASSERT_TRUE(car.LoadDamageModel(nullptr));
    ASSERT_EQ(car.m_vertexPositions.size(), 2u);
    EXPECT_FLOAT_EQ(car.m_vertexPositions[1].y, 5.0f);
    EXPECT_FLOAT_EQ(car.m_vertexNormals[1].z, 1.0f);

    // Unloading drops the damage vertices along with the mesh, so both have to be loaded again
    // afterwards.
    car.UnloadMesh();
    EXPECT_TRUE(car.m_vertexPositions.empty());
    CCarDefinition::SetDamageMeshLoader(UnevenDamageLoader);
    ASSERT_TRUE(car.LoadMesh(nullptr));
    // The count goes to 2 because the unload made the next LoadMesh a real one.
    EXPECT_EQ(g_meshLoads, 2);
    EXPECT_FALSE(car.LoadDamageModel(nullptr));
    // A refused damage model leaves nothing behind, not even the one position the loader had
    // supplied.
    EXPECT_TRUE(car.m_vertexPositions.empty());
}

TEST_F(CarMeshHookTest, TheLoadingStepLoadsOneCarPerCall)
{
    CCarDefinition::SetMeshLoader(FakeMeshLoader);
    for (const char* name : {"A", "B", "C"})
        MakeCar(name, std::string("[General]\nDisplayName=") + name + "\n");
    ASSERT_TRUE(ScanCars(m_data.Path().c_str()));
    g_meshLoads = 0;
    // The index of the next car, passed by reference and advanced by the call, so the caller keeps
    // the loading state between steps.
    int32_t next = 0;
    int percent = -1;
    std::vector<int> seen;
    // Each true return means one car was loaded. The call that finds none left returns false and
    // sets the index back to 0, ready for another round.
    while (LoadNextCarMesh(next, &percent, nullptr))
        seen.push_back(percent);
    // The cars done so far times 100 over the total, with the fraction dropped: 1 of 3 is 33, 2 of
    // 3 is 66, and the last is exactly 100.
    EXPECT_EQ(seen, (std::vector<int>{33, 66, 100}));
    EXPECT_EQ(next, 0);
    EXPECT_EQ(g_meshLoads, 3);
    EXPECT_TRUE(g_CarDefinitions[2]->m_meshLoaded);
}

}  // namespace
