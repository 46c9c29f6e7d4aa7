/*
 * Measures how 3D sources sound at the listener: fall-off with distance, left and right,
 * head-relative and disabled modes, and settings held back until a commit. Each test places a
 * looping mono tone from Make3D, renders through Levels and compares the two channels or their
 * combined Power. Gains glide, so a level is read only after a short settling stretch. Since all
 * playing buffers mix into one output, tests with two sources stop one before measuring the other.
 */
#include "platform/audio/Listener.h"

#include "platform/audio/Buffer.h"
#include "platform/audio/Device.h"
#include "platform/audio/SignalMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace snd;
using sndtest::Rendered;
using sndtest::Tone16;

namespace {

constexpr uint32_t kRate = 44100;

class Audio3DTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = Device::OpenLoopback(2, kRate);
        ASSERT_NE(m_device, nullptr);
    }

    // The tone lasts exactly 441 cycles of 100 frames, so the end joins the start without a jump
    // and looping does not disturb the levels.
    std::unique_ptr<Buffer> Make3D(uint32_t extraFlags = 0)
    {
        std::vector<uint8_t> bytes = Tone16(kRate, 1, 441.0, kRate);
        BufferDesc d;
        d.flags                 = kCapsCtrl3D | kCapsCtrlVolume | extraFlags;
        d.bytes                 = static_cast<uint32_t>(bytes.size());
        d.format                = PcmFormat(1, 16, kRate);
        std::unique_ptr<Buffer> b;
        EXPECT_EQ(m_device->CreateBuffer(d, b), kOk);
        void*    p1 = nullptr;
        uint32_t n1 = 0;
        EXPECT_EQ(b->Lock(0, 0, &p1, &n1, nullptr, nullptr, kLockEntireBuffer), kOk);
        std::memcpy(p1, bytes.data(), n1);
        EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), kOk);
        return b;
    }

    // Left and right levels over 0.1 s after a short settling render (gains glide in the mixer).
    std::pair<double, double> Levels()
    {
        Rendered r;
        r.samples.resize(static_cast<size_t>(6615) * 2);
        m_device->Render(r.samples.data(), 6615);
        return {r.Rms(0, 2205), r.Rms(1, 2205)};
    }

    // Joins both channels into one level. The distance tests use it as a ratio with the source
    // straight ahead, so the way sound is shared between the sides cancels out.
    static double Power(const std::pair<double, double>& lr)
    {
        return std::sqrt(lr.first * lr.first + lr.second * lr.second);
    }

    std::unique_ptr<Device> m_device;
};

TEST_F(Audio3DTest, DistanceFallsOffBetweenMinAndMaxAndMutesBeyond)
{
    auto muted = Make3D(kCapsMute3DAtMaxDistance);
    auto held  = Make3D();
    for (Buffer* b : {muted.get(), held.get()}) {
        Buffer3D* b3 = b->Query3D();
        ASSERT_NE(b3, nullptr);
        ASSERT_EQ(b3->SetMinDistance(2.0f, Apply::Immediate), kOk);
        ASSERT_EQ(b3->SetMaxDistance(16.0f, Apply::Immediate), kOk);
    }
    // Front of the listener; at the default rolloff the gain halves with each doubling of the
    // distance from the minimum, held at the maximum.
    struct Case { float distance; double mutedGain; double heldGain; };
    // The gain is the minimum over the distance, 2 / 8 = 0.25, with the distance held between 2
    // and 16. At exactly 16 both are still heard; only beyond it do they differ, the flagged
    // buffer going silent and the other staying at 2 / 16 = 0.125.
    const Case cases[] = {{1.0f, 1.0, 1.0}, {2.0f, 1.0, 1.0}, {4.0f, 0.5, 0.5}, {8.0f, 0.25, 0.25},
                          {16.0f, 0.125, 0.125}, {32.0f, 0.0, 0.125}};
    ASSERT_EQ(held->Play(0, kPlayLooping), kOk);
    // Taken before any position is set and used as full level, which the rows at distances 1 and 2
    // confirm with a ratio of 1.
    std::pair<double, double> reference = Levels();
    ASSERT_GT(Power(reference), 0.1);
    ASSERT_EQ(held->Stop(), kOk);
    for (const Case& c : cases) {
        for (Buffer* b : {muted.get(), held.get()}) {
            ASSERT_EQ(b->Query3D()->SetPosition({0.0f, 0.0f, c.distance}, Apply::Immediate), kOk);
            ASSERT_EQ(b->Play(0, kPlayLooping), kOk);
            double expected = b == muted.get() ? c.mutedGain : c.heldGain;
            EXPECT_NEAR(Power(Levels()) / Power(reference), expected, 0.01)
                << c.distance << (b == muted.get() ? " muted" : " held");
            // Both buffers feed the same output, so this one must be silent before the other is
            // measured.
            ASSERT_EQ(b->Stop(), kOk);
        }
    }
}

TEST_F(Audio3DTest, RolloffScalesTheDecibelsPerDoublingOfDistance)
{
    // The distances of the cars: minimum 1, maximum 250. The loss is 20 x rolloff x log10 of the
    // distance over the minimum, the distance held between the two.
    auto b = Make3D();
    Buffer3D* b3 = b->Query3D();
    ASSERT_EQ(b3->SetMinDistance(1.0f, Apply::Immediate), kOk);
    ASSERT_EQ(b3->SetMaxDistance(250.0f, Apply::Immediate), kOk);
    ASSERT_EQ(b3->SetPosition({0.0f, 0.0f, 1.0f}, Apply::Immediate), kOk);
    ASSERT_EQ(b->Play(0, kPlayLooping), kOk);
    // At the minimum distance the loss is 0 for any rolloff, so this reference stays valid while
    // the factor changes below.
    double full = Power(Levels());
    ASSERT_GT(full, 0.1);

    struct Case { float rolloff; float distance; double decibels; };
    // At rolloff 0.1 and distance 100 the loss is 20 x 0.1 x 2 = 4 dB. Distance 0.5 counts as 1
    // and 1000 as 250, where the loss is 20 x 0.1 x 2.398 = 4.796 dB. The buffer lacks the mute
    // flag, so it is still heard beyond the maximum.
    const Case cases[] = {
        {0.1f, 0.5f, 0.0},   {0.1f, 2.0f, -0.602}, {0.1f, 10.0f, -2.0},  {0.1f, 100.0f, -4.0},
        {0.1f, 250.0f, -4.796}, {0.1f, 1000.0f, -4.796},
        {1.0f, 0.5f, 0.0},   {1.0f, 2.0f, -6.021}, {1.0f, 10.0f, -20.0}, {1.0f, 100.0f, -40.0},
        {1.0f, 250.0f, -47.96}, {1.0f, 1000.0f, -47.96},
        {0.0f, 100.0f, 0.0}, {2.0f, 10.0f, -40.0},
    };
    Listener& l = m_device->GetListener();
    for (const Case& c : cases) {
        ASSERT_EQ(l.SetRolloffFactor(c.rolloff, Apply::Immediate), kOk);
        ASSERT_EQ(b3->SetPosition({0.0f, 0.0f, c.distance}, Apply::Immediate), kOk);
        double decibels = 20.0 * std::log10(Power(Levels()) / full);
        EXPECT_NEAR(decibels, c.decibels, 0.25) << "rolloff " << c.rolloff << " at " << c.distance;
    }
    // The factor has an upper limit; 11 lies above it.
    EXPECT_EQ(l.SetRolloffFactor(11.0f, Apply::Immediate), kErrInvalidArg);
}

// The listener's right is the cross product of top and front: (0,1,0) x (0,0,1) = (1,0,0), and
// with the front at -x it becomes (0,0,1). Turning the listener as well as moving the source
// catches a flipped sign that the first two rows alone would miss.
TEST_F(Audio3DTest, RightIsRightInTheLeftHandedFrame)
{
    auto b = Make3D();
    Listener& l = m_device->GetListener();
    struct Case { Vec3 position; Vec3 front; bool louderRight; };
    const Case cases[] = {
        {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, true},     // x is right when facing +z
        {{-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, false},
        {{0.0f, 0.0f, 1.0f}, {-1.0f, 0.0f, 0.0f}, true},    // facing -x, +z is on the right
        {{0.0f, 0.0f, -1.0f}, {-1.0f, 0.0f, 0.0f}, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(l.SetOrientation(c.front, {0.0f, 1.0f, 0.0f}, Apply::Immediate), kOk);
        ASSERT_EQ(b->Query3D()->SetPosition(c.position, Apply::Immediate), kOk);
        // From the second row on the buffer is already playing, and Play must still succeed.
        ASSERT_EQ(b->Play(0, kPlayLooping), kOk);
        auto lr = Levels();
        // The near side must be at least four times as loud, so a mere slight lean does not pass.
        if (c.louderRight)
            EXPECT_GT(lr.second, lr.first * 4.0) << c.position.x << "," << c.position.z;
        else
            EXPECT_GT(lr.first, lr.second * 4.0) << c.position.x << "," << c.position.z;
    }
}

TEST_F(Audio3DTest, DeferredSettingsWaitForTheCommit)
{
    auto b = Make3D(kCapsMute3DAtMaxDistance);
    Buffer3D* b3 = b->Query3D();
    // With the mute flag set, any distance over 10 is silent, which makes the later moves easy to
    // tell apart by level.
    ASSERT_EQ(b3->SetMaxDistance(10.0f, Apply::Immediate), kOk);
    ASSERT_EQ(b3->SetPosition({1.0f, 0.0f, 0.0f}, Apply::Immediate), kOk);
    ASSERT_EQ(b->Play(0, kPlayLooping), kOk);
    auto before = Levels();
    ASSERT_GT(before.second, before.first * 4.0);

    // Moved far left and beyond the maximum, deferred: still heard on the right.
    ASSERT_EQ(b3->SetPosition({-20.0f, 0.0f, 0.0f}, Apply::Deferred), kOk);
    Buffer3DParams p;
    ASSERT_EQ(b3->GetAllParameters(p), kOk);
    // The getter already returns the pending position although the mixer still uses the old one.
    EXPECT_EQ(p.position.x, -20.0f);
    auto still = Levels();
    EXPECT_NEAR(still.second, before.second, 0.002);
    // The commit is made on the listener but applies the settings deferred on buffers too. The
    // source is then 20 away, past the maximum of 10, and falls silent.
    ASSERT_EQ(m_device->GetListener().CommitDeferredSettings(), kOk);
    EXPECT_LT(Power(Levels()), 1e-4);

    // A deferred listener move waits too; the commit brings the source back within reach.
    ASSERT_EQ(m_device->GetListener().SetPosition({-19.0f, 0.0f, 0.0f}, Apply::Deferred), kOk);
    EXPECT_LT(Power(Levels()), 1e-4);
    ASSERT_EQ(m_device->GetListener().CommitDeferredSettings(), kOk);
    auto after = Levels();
    EXPECT_GT(after.first, after.second * 4.0);
}

TEST_F(Audio3DTest, HeadRelativeSourcesFollowTheListener)
{
    auto rel = Make3D();
    auto world = Make3D();
    // The position of this source is read in the listener's own axes, so neither moving nor
    // turning the listener changes how it sounds.
    ASSERT_EQ(rel->Query3D()->SetMode(Mode3D::HeadRelative, Apply::Immediate), kOk);
    for (Buffer* b : {rel.get(), world.get()})
        ASSERT_EQ(b->Query3D()->SetPosition({2.0f, 0.0f, 0.0f}, Apply::Immediate), kOk);

    Listener& l = m_device->GetListener();
    ASSERT_EQ(l.SetPosition({0.0f, 0.0f, 50.0f}, Apply::Immediate), kOk);
    // Facing -z with +y up makes -x the listener's right, so the world source at x = 2 is now on
    // the left, about 50 away.
    ASSERT_EQ(l.SetOrientation({0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}, Apply::Immediate), kOk);

    ASSERT_EQ(rel->Play(0, kPlayLooping), kOk);
    auto relLevels = Levels();
    ASSERT_EQ(rel->Stop(), kOk);
    ASSERT_EQ(world->Play(0, kPlayLooping), kOk);
    auto worldLevels = Levels();

    // Still 2 to the listener's right, at the minimum-distance gain of 1 / 2.
    EXPECT_GT(relLevels.second, relLevels.first * 4.0);
    // Moved to distance 1, the default minimum, to get a full-level reference in the same
    // direction; the earlier level at 2 should be half of it.
    ASSERT_EQ(rel->Query3D()->SetPosition({1.0f, 0.0f, 0.0f}, Apply::Immediate), kOk);
    ASSERT_EQ(rel->Play(0, kPlayLooping), kOk);
    ASSERT_EQ(world->Stop(), kOk);
    EXPECT_NEAR(Power(relLevels) / Power(Levels()), 0.5, 0.01);
    ASSERT_EQ(rel->Stop(), kOk);
    ASSERT_EQ(world->Play(0, kPlayLooping), kOk);
    // The world source is 50 away, behind and to the listener's left now.
    EXPECT_LT(Power(worldLevels), Power(relLevels) / 10.0);
    EXPECT_GT(worldLevels.first, worldLevels.second);
}

TEST_F(Audio3DTest, ParametersAreCheckedAndDisableIgnoresPosition)
{
    auto b = Make3D(kCapsMute3DAtMaxDistance);
    Buffer3D* b3 = b->Query3D();
    EXPECT_EQ(b3->SetMinDistance(0.0f, Apply::Immediate), kErrInvalidArg);
    EXPECT_EQ(b3->SetMaxDistance(-1.0f, Apply::Immediate), kErrInvalidArg);
    // In normal mode these values would be silent, since 100 is beyond the maximum of 5 and the
    // buffer has the mute flag. Equal, audible channels therefore prove that the position is
    // ignored.
    Buffer3DParams p;
    p.minDistance = 1.0f;
    p.maxDistance = 5.0f;
    p.position    = {100.0f, 0.0f, 0.0f};
    p.mode        = Mode3D::Disable;
    ASSERT_EQ(b3->SetAllParameters(p, Apply::Immediate), kOk);
    ASSERT_EQ(b->Play(0, kPlayLooping), kOk);
    auto lr = Levels();
    EXPECT_NEAR(lr.first, lr.second, 0.002);
    // As loud as a centred source at the minimum distance, not muted at 100.
    ASSERT_EQ(b3->SetMode(Mode3D::Normal, Apply::Immediate), kOk);
    ASSERT_EQ(b3->SetPosition({0.0f, 0.0f, 1.0f}, Apply::Immediate), kOk);
    EXPECT_NEAR(Power(lr), Power(Levels()), 0.01);
}

TEST_F(Audio3DTest, ListenerParametersReadBackAndWaitForTheCommitWhenDeferred)
{
    Listener& l = m_device->GetListener();
    ListenerParams p;
    // Checks the defaults that the other tests build on: all three factors 1, facing +z with +y
    // up.
    ASSERT_EQ(l.GetAllParameters(p), kOk);
    EXPECT_EQ(p.rolloffFactor, 1.0f);
    EXPECT_EQ(p.dopplerFactor, 1.0f);
    EXPECT_EQ(p.distanceFactor, 1.0f);
    EXPECT_EQ(p.front.z, 1.0f);
    EXPECT_EQ(p.top.y, 1.0f);

    auto b = Make3D();
    ASSERT_EQ(b->Query3D()->SetPosition({0.0f, 0.0f, 11.0f}, Apply::Immediate), kOk);
    ASSERT_EQ(b->Play(0, kPlayLooping), kOk);
    // With rolloff 1 the gain at distance 11 is 1 / 11.
    double atDefault = Power(Levels());

    // Read, change, write back deferred: nothing changes until the commit.
    p.rolloffFactor = 0.1f;
    ASSERT_EQ(l.SetAllParameters(p, Apply::Deferred), kOk);
    ListenerParams back;
    ASSERT_EQ(l.GetAllParameters(back), kOk);
    // As with buffers, reading back gives the pending value while the sound is unchanged.
    EXPECT_EQ(back.rolloffFactor, 0.1f);
    EXPECT_NEAR(Power(Levels()), atDefault, 0.002);
    ASSERT_EQ(l.CommitDeferredSettings(), kOk);
    // 11 ^ -0.1 against 11 ^ -1 at the default factor.
    EXPECT_NEAR(Power(Levels()) / atDefault, std::pow(11.0, 0.9), 0.1);

    struct Bad { float rolloff; float doppler; float distance; };
    // Each row breaks just one value and leaves the others valid, so a refusal can be traced to
    // that value. Rolloff and Doppler are refused below 0 and above 10, the distance factor at 0.
    const Bad bad[] = {{-0.1f, 1.0f, 1.0f}, {10.5f, 1.0f, 1.0f}, {1.0f, -1.0f, 1.0f}, {1.0f, 11.0f, 1.0f},
                       {1.0f, 1.0f, 0.0f}};
    for (const Bad& c : bad) {
        // Copied afresh for each row, so one row's bad value does not carry over into the next.
        ListenerParams q = p;
        q.rolloffFactor  = c.rolloff;
        q.dopplerFactor  = c.doppler;
        q.distanceFactor = c.distance;
        EXPECT_EQ(l.SetAllParameters(q, Apply::Immediate), kErrInvalidArg);
    }
    // The single setters must refuse bad values just as the combined one does.
    EXPECT_EQ(l.SetDistanceFactor(0.0f, Apply::Immediate), kErrInvalidArg);
    EXPECT_EQ(l.SetDopplerFactor(10.5f, Apply::Immediate), kErrInvalidArg);
}

}  // namespace
