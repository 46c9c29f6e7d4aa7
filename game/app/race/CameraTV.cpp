/*
 * Turns and zooms a list of trackside cameras towards the followed car and shows the best placed
 * one. LoadCameras or AddCamera fills the list; each Update then moves all cameras, shown or not,
 * and notes distance and facing in m_aims, from which the choice is made. The chosen camera's
 * current and previous values go into the base class's fields, where the usual blending picks them
 * up. With SSE2 the cameras are handled in fours and the remainder singly, so TurnCamera and
 * TurnFourCameras must change together or a camera's motion would depend on its place in the list.
 */
#include "game/app/race/CameraTV.h"

#include <cfloat>
#include <cmath>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/DataFile.h"
#include "engine/input/InputManager.h"

CTVCameraMode::CTVCameraMode()
{
    m_nearPlane = 0.9f;
    m_replayOnly = true;
}

bool CTVCameraMode::LoadCameras(const char* folder)
{
    // The list is emptied before the file is opened, so a failed load leaves no cameras rather
    // than the old ones. With m_current at -1, OnInput does nothing until Update has chosen a
    // camera.
    m_cameras.SetSize(0);
    m_current = -1;
    CDataFile file;
    if (!file.Load((std::string(folder) + "\\camera.txt").c_str()))
        return false;
    // A count no track could hold is a damaged file, not a reason to run out of memory.
    int32_t count = file.GetInt("NumCameras", "", 0);
    if (count < 0)
        count = 0;
    if (count > kMaxTVCameras)
        count = kMaxTVCameras;
    for (int32_t i = 0; i < count; ++i) {
        // Sections count from 0, so three cameras are "Camera 0" to "Camera 2". A missing key
        // reads as 0 and does not fail the load.
        const std::string section = "Camera " + std::to_string(i);
        const char*       s = section.c_str();
        const Vec3 position{file.GetFloat("X", s, 0.0f), file.GetFloat("Y", s, 0.0f), file.GetFloat("Z", s, 0.0f)};
        Vec3       direction{file.GetFloat("DirX", s, 0.0f), file.GetFloat("DirY", s, 0.0f), file.GetFloat("DirZ", s, 0.0f)};
        direction = Normalize(direction);
        AddCamera(position, &direction);
    }
    return true;
}

void CTVCameraMode::AddCamera(Vec3 position, const Vec3* direction)
{
    TrackSideCamera camera;
    camera.position = camera.prevPosition = position;
    // Without a direction the facing value works out as 0 for any car position, which passes the
    // test in Update, so such a camera can be chosen from every side.
    camera.direction = direction ? *direction : Vec3{};
    // Previous and current start equal so that the first blend shows no movement; the first Update
    // turns the camera to the car.
    camera.orientation = camera.prevOrientation = LookRotation({0.0f, 0.0f, 1.0f});
    m_cameras.Add(camera);
}

Vec3 TrackSideCamera::LookAt() const { return position + RotateByQuaternion(orientation, {0.0f, 0.0f, 1.0f}); }

// The current position serves here too, because turning and zooming never move a camera.
Vec3 TrackSideCamera::PrevLookAt() const { return position + RotateByQuaternion(prevOrientation, {0.0f, 0.0f, 1.0f}); }

void CTVCameraMode::OnInput(const InputSnapshot& keys)
{
    if (m_current < 0 || m_current >= m_cameras.GetSize())
        return;
    // The mode belongs to the shown camera and stays with it after a cut. Home is tested last and
    // wins when both keys are down.
    if (keys.keys[kKeyEnd] & 0x80)
        m_cameras[m_current].mode = kTVModeNarrow;
    if (keys.keys[kKeyHome] & 0x80)
        m_cameras[m_current].mode = kTVModeZoomed;
}

namespace {

// One camera's turn and zoom towards the car at p, with what the choice needs of it.
void TurnCamera(TrackSideCamera& camera, Vec3 p, bool snap, TVCameraAim& aim)
{
    const Vec3 toCar = p - camera.position;
    aim.distanceSq = LengthSquared(toCar);
    const Vec3 towards = Normalize(toCar);  // once for the choice and the turn
    // Facing is the cosine between the camera's fixed direction and the line to the car; the
    // current orientation plays no part in it.
    aim.facing = Dot(camera.direction, towards);
    camera.prevPosition = camera.position;
    camera.prevOrientation = camera.orientation;
    camera.prevFov = camera.fov;
    // The zoom narrows with distance: 5 m away the target is atan(1), about 0.785, and 50 m away
    // atan(0.1), about 0.1. At distance 0 the quotient is infinite and the arc tangent still
    // finite.
    const float target = (camera.mode & kTVModeZoom) ? std::atan(5.0f / Length(toCar)) : kTVNarrowFov;
    camera.fov += (target - camera.fov) * 0.05f;
    // A snap completes the turn at once, but the field of view above still closes only 5 percent
    // of its gap per step.
    camera.orientation = SlerpQuaternion(camera.orientation, LookRotation(towards), snap ? 1.0f : 0.45f);
}

#if defined(__SSE2__)
// Four cameras at once, lane by lane the very operations of TurnCamera (LookRotation, the
// whole-way blend and their normalisations): every lane's sums, products, quotients and roots are
// rounded as the lone ones are, and each branch is worked out for every lane and kept where that
// lane takes it. The arc tangent and a part-way blend are each lane's own call.
using F4 = __m128;
// Takes a where the mask's bits are set and b elsewhere. Both sides are computed beforehand, so
// the infinity or NaN of a division by zero is simply not picked.
F4 Sel(F4 mask, F4 a, F4 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
F4 Add(F4 a, F4 b) { return _mm_add_ps(a, b); }
F4 Sub(F4 a, F4 b) { return _mm_sub_ps(a, b); }
F4 Mul(F4 a, F4 b) { return _mm_mul_ps(a, b); }
F4 Div(F4 a, F4 b) { return _mm_div_ps(a, b); }
// The sum runs x, y, then z, as the lone version's does; another grouping could round differently.
F4 Dot3(F4 ax, F4 ay, F4 az, F4 bx, F4 by, F4 bz) { return Add(Add(Mul(ax, bx), Mul(ay, by)), Mul(az, bz)); }

// Four quaternions, one component to a register; lane k belongs to camera k.
struct Quat4 {
    F4 x, y, z, w;
};

Quat4 NormalizeQuat4(const Quat4& q)
{
    const F4 length = _mm_sqrt_ps(Add(Add(Add(Mul(q.x, q.x), Mul(q.y, q.y)), Mul(q.z, q.z)), Mul(q.w, q.w)));
    // A length of zero or NaN fails this comparison, and the lane becomes all zero.
    const F4 positive = _mm_cmpgt_ps(length, _mm_setzero_ps());
    const F4 zero = _mm_setzero_ps();
    return {Sel(positive, Div(q.x, length), zero), Sel(positive, Div(q.y, length), zero),
            Sel(positive, Div(q.z, length), zero), Sel(positive, Div(q.w, length), zero)};
}

// Needs four cameras at c and four entries at aim. The fields are gathered into lanes, the
// rotations worked out together, and the results written back camera by camera at the end.
void TurnFourCameras(TrackSideCamera* c, Vec3 p, bool snap, TVCameraAim* aim)
{
    // One row per field and one column per camera: rows 0 to 2 hold the position, 3 to 5 the
    // direction, 6 to 9 the orientation. The aligned loads below need the 16-byte alignment.
    alignas(16) float in[10][4];
    for (int k = 0; k < 4; ++k) {
        const TrackSideCamera& camera = c[k];
        const float values[10] = {camera.position.x,    camera.position.y,    camera.position.z,    camera.direction.x,
                                  camera.direction.y,   camera.direction.z,   camera.orientation.x, camera.orientation.y,
                                  camera.orientation.z, camera.orientation.w};
        for (int v = 0; v < 10; ++v)
            in[v][k] = values[v];
    }
    const F4 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const F4 tx = Sub(_mm_set1_ps(p.x), _mm_load_ps(in[0]));
    const F4 ty = Sub(_mm_set1_ps(p.y), _mm_load_ps(in[1]));
    const F4 tz = Sub(_mm_set1_ps(p.z), _mm_load_ps(in[2]));
    const F4 distanceSq = Dot3(tx, ty, tz, tx, ty, tz);
    const F4 length = _mm_sqrt_ps(distanceSq);
    const F4 hasLength = _mm_cmpgt_ps(length, zero);
    // Multiplying by the reciprocal can round differently from dividing, so it must stay in the
    // form the lone normalisation uses.
    const F4 inverse = Div(one, length);
    const F4 nx = Sel(hasLength, Mul(tx, inverse), zero);
    const F4 ny = Sel(hasLength, Mul(ty, inverse), zero);
    const F4 nz = Sel(hasLength, Mul(tz, inverse), zero);
    const F4 facing = Dot3(_mm_load_ps(in[3]), _mm_load_ps(in[4]), _mm_load_ps(in[5]), nx, ny, nz);
    const F4 zoomRatio = Div(_mm_set1_ps(5.0f), length);

    // LookRotation(n).
    const F4 l2 = _mm_sqrt_ps(Dot3(nx, ny, nz, nx, ny, nz));
    const F4 hasL2 = _mm_cmpgt_ps(l2, zero);
    const F4 inverse2 = Div(one, l2);
    const F4 zx = Sel(hasL2, Mul(nx, inverse2), zero);
    const F4 zy = Sel(hasL2, Mul(ny, inverse2), zero);
    const F4 zz = Sel(hasL2, Mul(nz, inverse2), zero);
    const F4 sum = Add(Add(zx, zy), zz);
    // For a finite sum, sum - sum is 0; for an infinity or NaN it is NaN, which compares unequal
    // to 0. This is the lane form of LookRotation's test for a zero or non-finite direction.
    const F4 degenerate = _mm_or_ps(_mm_cmpeq_ps(Dot3(zx, zy, zz, zx, zy, zz), zero), _mm_cmpneq_ps(Sub(sum, sum), zero));
    // Cross((0,1,0), z), every product kept as written: a zero times a component keeps its sign.
    F4 xx = Sub(Mul(one, zz), Mul(zero, zy));
    F4 xy = Sub(Mul(zero, zx), Mul(zero, zz));
    F4 xz = Sub(Mul(zero, zy), Mul(one, zx));
    const F4 lx = Dot3(xx, xy, xz, xx, xy, xz);
    // A car straight above or below leaves almost no horizontal part, so the right axis becomes
    // (1, 0, 0), as in LookRotation.
    const F4 small = _mm_cmplt_ps(lx, _mm_set1_ps(1e-12f));
    const F4 lengthX = _mm_sqrt_ps(lx);
    const F4 hasLengthX = _mm_cmpgt_ps(lengthX, zero);
    const F4 inverseX = Div(one, lengthX);
    xx = Sel(small, one, Sel(hasLengthX, Mul(xx, inverseX), zero));
    xy = Sel(small, zero, Sel(hasLengthX, Mul(xy, inverseX), zero));
    xz = Sel(small, zero, Sel(hasLengthX, Mul(xz, inverseX), zero));
    const F4 yx = Sub(Mul(zy, xz), Mul(zz, xy));
    const F4 yy = Sub(Mul(zz, xx), Mul(zx, xz));
    const F4 yz = Sub(Mul(zx, xy), Mul(zy, xx));
    // QuaternionRotationMatrix of the rows x, y, z: m[0][1] is xy, m[2][0] is zx and so on.
    const F4 trace = Add(Add(xx, yy), zz);
    // Exactly one of b1 to b4 is set in each lane: a positive trace first, then the largest
    // diagonal element, with b4 taking whatever is left.
    const F4 b1 = _mm_cmpgt_ps(trace, zero);
    const F4 b2 = _mm_andnot_ps(b1, _mm_and_ps(_mm_cmpgt_ps(xx, yy), _mm_cmpgt_ps(xx, zz)));
    const F4 b3 = _mm_andnot_ps(_mm_or_ps(b1, b2), _mm_cmpgt_ps(yy, zz));
    const F4 b4 = _mm_andnot_ps(_mm_or_ps(_mm_or_ps(b1, b2), b3), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    // This is four times the square of the component the lane solves for directly: w under b1, x
    // under b2, y under b3, z under b4. Choosing a large one keeps the divisor s at about 2 or
    // more. For the identity the trace is 3, arg 4 and s 4, so w = 0.25 * 4 = 1 and the others are
    // 0 / 4.
    const F4 arg = Sel(b1, Add(trace, one),
                       Sel(b2, Sub(Sub(Add(one, xx), yy), zz), Sel(b3, Sub(Sub(Add(one, yy), xx), zz), Sub(Sub(Add(one, zz), xx), yy))));
    const F4 s = Mul(_mm_sqrt_ps(arg), _mm_set1_ps(2.0f));
    const F4 quarter = Mul(_mm_set1_ps(0.25f), s);
    const F4 m12m21 = Sub(yz, zy), m20m02 = Sub(zx, xz), m01m10 = Sub(xy, yx);
    const F4 m01p10 = Add(xy, yx), m20p02 = Add(zx, xz), m12p21 = Add(yz, zy);
    Quat4 q;
    q.x = Sel(b2, quarter, Div(Sel(b1, m12m21, Sel(b3, m01p10, m20p02)), s));
    q.y = Sel(b3, quarter, Div(Sel(b1, m20m02, Sel(b2, m01p10, m12p21)), s));
    q.z = Sel(b4, quarter, Div(Sel(b1, m01m10, Sel(b2, m20p02, m12p21)), s));
    q.w = Sel(b1, quarter, Div(Sel(b2, m12m21, Sel(b3, m20m02, m01m10)), s));
    q = NormalizeQuat4(q);
    // Degenerate lanes hold unusable values up to here and are replaced by the rotation that turns
    // nothing.
    q.x = Sel(degenerate, zero, q.x);
    q.y = Sel(degenerate, zero, q.y);
    q.z = Sel(degenerate, zero, q.z);
    q.w = Sel(degenerate, one, q.w);

    alignas(16) float out[4][4] = {}, look[4][4] = {}, ratio[4], dsq[4], face[4];
    if (snap) {
        // The whole-way blend: the shorter arc's sign on the target, plus nothing of the start.
        const Quat4 a{_mm_load_ps(in[6]), _mm_load_ps(in[7]), _mm_load_ps(in[8]), _mm_load_ps(in[9])};
        const F4    dot = Add(Add(Add(Mul(a.x, q.x), Mul(a.y, q.y)), Mul(a.z, q.z)), Mul(a.w, q.w));
        // A quaternion and its negative are the same rotation; the sign picks the one nearer the
        // start, just as SlerpQuaternion does for t = 1.
        const F4    sign = Sel(_mm_cmplt_ps(dot, zero), _mm_set1_ps(-1.0f), one);
        const Quat4 blend{Add(Mul(zero, a.x), Mul(sign, q.x)), Add(Mul(zero, a.y), Mul(sign, q.y)),
                          Add(Mul(zero, a.z), Mul(sign, q.z)), Add(Mul(zero, a.w), Mul(sign, q.w))};
        const Quat4 turned = NormalizeQuat4(blend);
        _mm_store_ps(out[0], turned.x);
        _mm_store_ps(out[1], turned.y);
        _mm_store_ps(out[2], turned.z);
        _mm_store_ps(out[3], turned.w);
    } else {
        _mm_store_ps(look[0], q.x);
        _mm_store_ps(look[1], q.y);
        _mm_store_ps(look[2], q.z);
        _mm_store_ps(look[3], q.w);
    }
    _mm_store_ps(ratio, zoomRatio);
    _mm_store_ps(dsq, distanceSq);
    _mm_store_ps(face, facing);
    // The previous values must be saved before the new ones overwrite them, and the part-way blend
    // still needs the old orientation as its start.
    for (int k = 0; k < 4; ++k) {
        TrackSideCamera& camera = c[k];
        aim[k].distanceSq = dsq[k];
        aim[k].facing = face[k];
        camera.prevPosition = camera.position;
        camera.prevOrientation = camera.orientation;
        camera.prevFov = camera.fov;
        const float target = (camera.mode & kTVModeZoom) ? std::atan(ratio[k]) : kTVNarrowFov;
        camera.fov += (target - camera.fov) * 0.05f;
        camera.orientation = snap ? gfx::Quaternion(out[0][k], out[1][k], out[2][k], out[3][k])
                                  : SlerpQuaternion(camera.orientation, gfx::Quaternion(look[0][k], look[1][k], look[2][k], look[3][k]), 0.45f);
    }
}
#endif

}  // namespace

void CTVCameraMode::Update(Vec3 p)
{
    // Far from where the view looked two steps ago (a cut, a reset car): follow it at once.
    const bool snap = LengthSquared(p - m_prevLookAt) > 25.0f;
    // The snap test has to come before this call, which overwrites m_prevLookAt.
    BeginStep(true);

    // Every camera turns and zooms, four at a time; then the choice walks them in order.
    const int32_t count = m_cameras.GetSize();
    m_aims.resize(static_cast<size_t>(count));
    TrackSideCamera* cameras = m_cameras.GetData();
    int32_t          i = 0;
#if defined(__SSE2__)
    // Ten cameras make blocks at 0 and 4, and the loop below takes 8 and 9; without SSE2 that loop
    // takes them all.
    for (; i + 4 <= count; i += 4)
        TurnFourCameras(cameras + i, p, snap, &m_aims[static_cast<size_t>(i)]);
#endif
    for (; i < count; ++i)
        TurnCamera(cameras[i], p, snap, m_aims[static_cast<size_t>(i)]);

    int32_t chosen = -1;
    float   best = FLT_MAX;
    for (i = 0; i < count; ++i) {
        const TVCameraAim& aim = m_aims[static_cast<size_t>(i)];
        // The nearest camera wins, and the earlier one on a tie. A facing of -0.5 or less means
        // the car is 120 degrees or more off the camera's direction, which rules the camera out.
        if (aim.distanceSq < best && aim.facing > -0.5f) {
            best = aim.distanceSq;
            chosen = i;
        }
    }

    m_current = chosen;
    if (chosen >= 0) {
        const TrackSideCamera& camera = m_cameras[chosen];
        m_position = camera.position;
        // Replaces what BeginStep stored with the chosen camera's own previous values, so a change
        // of camera is a clean cut and not a glide from one to the other.
        m_prevPosition = camera.prevPosition;
        // This point lies one unit in front of the camera, not at the car, and later updates
        // measure their snap distance from it.
        m_lookAt = camera.LookAt();
        m_prevLookAt = camera.PrevLookAt();
        m_fov = camera.fov;
        m_prevFov = camera.prevFov;
    } else {
        // With no camera to show, the view rests at the origin looking along +z, and equal
        // previous values keep the blend still.
        m_position = m_prevPosition = {};
        m_lookAt = m_prevLookAt = {0.0f, 0.0f, 1.0f};
        m_fov = m_prevFov = kTVNoCameraFov;
    }
}
