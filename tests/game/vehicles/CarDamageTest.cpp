// Damage from a step's impact records: how far and how hard a record pushes the vertices near it
// towards the damage shape, and which of the eleven damage values it raises.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "game/vehicles/CarDamage.h"

namespace {

// The level is stored as glancing and the strength as headOn. By default the record is a track
// contact at 50 km/h.
ImpactRecord Record(float level, float strength, Vec3 point, Vec3 direction, float kmh = 50.0f, bool car = false)
{
    ImpactRecord r;
    r.glancing = level;
    r.headOn = strength;
    r.point = point;
    r.normal = direction;
    r.speedKmh = kmh;
    r.carContact = car ? 1 : 0;
    return r;
}

struct Vertex {
    Vec3 position, normal;
};

// Positions, normals and weights run in parallel, one entry per vertex, so the weights are given
// their full size before the call that fills them.
std::vector<DamageWeight> Deform(const std::vector<ImpactRecord>& records, const std::vector<Vertex>& vertices)
{
    std::vector<CarVertex> positions, normals;
    for (const Vertex& v : vertices) {
        positions.push_back({v.position.x, v.position.y, v.position.z});
        normals.push_back({v.normal.x, v.normal.y, v.normal.z});
    }
    std::vector<DamageWeight> weights(vertices.size());
    ApplyImpactDeformation(records.data(), static_cast<int32_t>(records.size()), positions, normals, weights);
    return weights;
}

// In the weights y is the dent, x what remains of the undamaged shape (1 - y) and z the scratches,
// which follow the larger of level and strength. Both hold their full value up to r and then fall
// linearly to 0 at outer. With r 0.4, outer 0.6 and strength 0.6, a distance of 0.5 gives 0.6 *
// (0.6 - 0.5) / 0.2 = 0.3.
TEST(CarDeformation, WeightsFallOffFromTheContactPointOverItsReach)
{
    struct Case {
        const char* what;
        float       level, strength;
        float       distance;  // from the contact point, along x
        bool        carContact;
        Vec3        normal;
        float       y, z;  // expected
    };
    const Vec3 along{0, 0, 1}, away{0, 0, -1};
    const Case cases[] = {
        {"at the point", 0.3f, 0.6f, 0.0f, false, along, 0.6f, 0.6f},
        {"inside r (0.4)", 0.3f, 0.6f, 0.39f, false, along, 0.6f, 0.6f},
        {"halfway to outer (0.6)", 0.3f, 0.6f, 0.5f, false, along, 0.3f, 0.3f},
        {"at outer", 0.3f, 0.6f, 0.6f, false, along, 0.0f, 0.0f},
        {"small record: r 0.2, outer 0.4", 0.05f, 0.05f, 0.3f, false, along, 0.025f, 0.025f},
        {"small record beyond outer", 0.05f, 0.05f, 0.41f, false, along, 0.0f, 0.0f},
        {"level alone scratches, does not dent", 0.5f, 0.0f, 0.0f, false, along, 0.0f, 0.5f},
        {"facing away from a track contact: dent, no scratches", 0.3f, 0.6f, 0.0f, false, away, 0.6f, 0.0f},
        {"facing away from a car contact: both", 0.3f, 0.6f, 0.0f, true, away, 0.6f, 0.6f},
        {"large record: r 0.4, outer 0.6", 0.5f, 0.3f, 0.5f, false, along, 0.15f, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<DamageWeight> w =
            Deform({Record(c.level, c.strength, {0, 0, 0}, {0, 0, 1}, 50.0f, c.carContact)},
                   {{{c.distance, 0, 0}, c.normal}});
        EXPECT_NEAR(w[0].y, c.y, 1e-5f);
        EXPECT_NEAR(w[0].x, 1.0f - c.y, 1e-5f);
        EXPECT_NEAR(w[0].z, c.z, 1e-5f);
        EXPECT_EQ(w[0].w, 0.0f);
    }
}

// The five good records alone add up to 5 * 0.6 = 3, so the sum has to be capped at 1. Each record
// after them spoils one field: not a number, infinite, negative or far too large.
TEST(CarDeformation, RecordsAddUpToAtMostOneAndBrokenRecordsAreIgnored)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<ImpactRecord> records(5, Record(0.3f, 0.6f, {0, 0, 0}, {0, 0, 1}));
    records.push_back(Record(nan, 0.6f, {0, 0, 0}, {0, 0, 1}));
    records.push_back(Record(0.3f, inf, {0, 0, 0}, {0, 0, 1}));
    records.push_back(Record(0.3f, 0.6f, {nan, 0, 0}, {0, 0, 1}));
    records.push_back(Record(0.3f, 0.6f, {0, 0, 0}, {0, nan, 1}));
    records.push_back(Record(-0.5f, 0.6f, {0, 0, 0}, {0, 0, 1}));
    records.push_back(Record(0.3f, 1e9f, {0, 0, 0}, {0, 0, 1}));
    // The second vertex is 5 m away, beyond the reach of the good records, so it must keep its
    // shape. A broken contact point let through would give it a distance that is not a number and
    // spoil its weights too.
    const std::vector<DamageWeight> w = Deform(records, {{{0, 0, 0}, {0, 0, 1}}, {{5, 0, 0}, {0, 0, 1}}});
    EXPECT_FLOAT_EQ(w[0].y, 1.0f);
    EXPECT_FLOAT_EQ(w[0].x, 0.0f);
    EXPECT_FLOAT_EQ(w[0].z, 1.0f);
    EXPECT_FLOAT_EQ(w[1].x, 1.0f) << "out of reach";
    for (const DamageWeight& d : w)
        EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z));
}

// Mounts of a car 1.6 m wide with its axles 1.4 m from the centre.
const Vec3 kMounts[4] = {{-0.8f, 0, 1.4f}, {0.8f, 0, 1.4f}, {-0.8f, 0, -1.4f}, {0.8f, 0, -1.4f}};

std::vector<float> Values(const std::vector<ImpactRecord>& records)
{
    std::vector<float> damage(kCarDamageCount, 0.0f);
    ApplyImpactDamageValues(records.data(), static_cast<int32_t>(records.size()), kMounts, damage.data());
    return damage;
}

// The frontal hit shows the factors: strength 0.5 gives the engine and transmission 0.5 * 0.1 =
// 0.05, the radiator 0.5 * 0.5 = 0.25, and the body 0.5 * 0.2 + 0.1 * 0.01 = 0.101, the last term
// coming from the level. The sides of the body take half as much as its ends. Suspension takes the
// strength times 1 minus the distance to its mount: 0.9 - 0.8 = 0.1 m gives 0.9 * 0.5 = 0.45.
TEST(CarDamageValues, EachZoneTakesTheHitsThatReachIt)
{
    struct Case {
        const char*  what;
        ImpactRecord record;
        // expected values by index; the rest stay 0
        std::vector<std::pair<int, float>> raised;
    };
    const Case cases[] = {
        {"frontal track hit at 50 km/h",
         Record(0.1f, 0.5f, {0, 0, 2}, {0, 0, 1}, 50),
         {{DamageEngine, 0.05f}, {DamageRadiator, 0.25f}, {DamageTransmission, 0.05f}, {DamageBodyFront, 0.101f}}},
        {"frontal track hit at 10 km/h counts for nothing", Record(0.1f, 0.5f, {0, 0, 2}, {0, 0, 1}, 10), {}},
        {"the same from another car at 10 km/h",
         Record(0.1f, 0.5f, {0, 0, 2}, {0, 0, 1}, 10, true),
         {{DamageEngine, 0.05f}, {DamageRadiator, 0.25f}, {DamageTransmission, 0.05f}, {DamageBodyFront, 0.101f}}},
        {"20 km/h from the track: radiator and body, not the engine",
         Record(0.0f, 0.4f, {0.15f, 0, 1}, {0, 0, 1}, 20),
         {{DamageRadiator, 0.5f * 0.4f * 0.5f}, {DamageTransmission, 0.04f}, {DamageBodyFront, 0.08f}}},
        {"rear hit", Record(0.2f, 0.5f, {0, 0, -2}, {0, 0, -1}, 40),
         {{DamageTransmission, 0.05f}, {DamageBodyRear, 0.1f + 0.002f}}},
        {"right side at the front wheel",
         Record(0.2f, 0.5f, {0.9f, 0, 1.4f}, {1, 0, 0}, 40),
         {{DamageSuspensionFrontRight, (1.0f - 0.1f) * 0.5f}, {DamageBodyRight, 0.05f + 0.001f}}},
        {"left side at the back wheel",
         Record(0.2f, 0.5f, {-0.9f, 0, -1.4f}, {-1, 0, 0}, 40),
         {{DamageSuspensionBackLeft, (1.0f - 0.1f) * 0.5f}, {DamageBodyLeft, 0.05f + 0.001f}}},
        {"a push from the side that points away from the wheel leaves its suspension",
         Record(0.2f, 0.5f, {0.9f, 0, 1.4f}, {-1, 0, 0}, 40), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> damage = Values({c.record});
        std::vector<float> expected(kCarDamageCount, 0.0f);
        // Values not listed stay at 0 and are compared as well, so a hit that leaks into another
        // zone fails the case.
        for (auto [index, value] : c.raised)
            expected[static_cast<size_t>(index)] = value;
        for (int i = 0; i < kCarDamageCount; ++i)
            EXPECT_NEAR(damage[static_cast<size_t>(i)], expected[static_cast<size_t>(i)], 1e-5f) << "value " << i;
    }
}

// Each record is divided by the number of records of its kind in the step. Two car contacts give 2
// * 0.101 / 2 = 0.101, the same as one; a track contact beside them is the only one of its kind,
// counts in full and brings the total to 0.202.
TEST(CarDamageValues, SeveralContactsOfOneKindShareTheirStepAndNothingPassesOne)
{
    const ImpactRecord hit = Record(0.1f, 0.5f, {0, 0, 2}, {0, 0, 1}, 10, true);
    const std::vector<float> one = Values({hit});
    const std::vector<float> two = Values({hit, hit});
    EXPECT_NEAR(two[DamageBodyFront], one[DamageBodyFront], 1e-6f) << "two car contacts each count half";
    // A track contact in the same step is shared among the track contacts only.
    const std::vector<float> mixed = Values({hit, hit, Record(0.1f, 0.5f, {0, 0, 2}, {0, 0, 1}, 50)});
    EXPECT_NEAR(mixed[DamageBodyFront], 2.0f * one[DamageBodyFront], 1e-6f);

    // A level and strength of 9 are still accepted and only the results are capped at 1, whereas
    // the strength of 50 below makes its record invalid.
    const std::vector<float> huge = Values(std::vector<ImpactRecord>(1, Record(9.0f, 9.0f, {0.1f, 0, 1}, {0, 0, 1}, 200)));
    for (float v : huge)
        EXPECT_LE(v, 1.0f);
    EXPECT_FLOAT_EQ(huge[DamageRadiator], 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // These are track contacts at the default 50 km/h, fast enough to do damage, so the zeros come
    // from the records being refused and not from their speed.
    const std::vector<float> broken = Values({Record(nan, 0.5f, {0, 0, 2}, {0, 0, 1}), Record(0.1f, 0.5f, {0, 0, 2}, {nan, 0, 1}),
                                              Record(0.1f, 50.0f, {0, 0, 2}, {0, 0, 1})});
    for (float v : broken)
        EXPECT_EQ(v, 0.0f) << "records that are not finite or out of range do nothing";
    // A broken record does not count towards the share of the good ones either.
    const std::vector<float> withBroken = Values({hit, Record(nan, 0.5f, {0, 0, 2}, {0, 0, 1}, 10, true)});
    EXPECT_NEAR(withBroken[DamageBodyFront], one[DamageBodyFront], 1e-6f);
}

}  // namespace
