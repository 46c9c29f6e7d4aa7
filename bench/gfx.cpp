// The graphics layer's per-draw cost: fixed-function draws from memory and from buffers, an
// effect pass with a commit per draw, and the matrix helpers the frame calls many times.

#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "tests/support/HeadlessDevice.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace gfx;

// The fields follow the order of kFvfXyzRhw | kFvfDiffuse, and the struct is 20 bytes with no
// padding. Its size is passed as the stride, so a change here needs the matching format flags.
struct ScreenVertex {
    float    x, y, z, rhw;
    uint32_t colour;
};

// The corners run top left, top right, bottom left, bottom right, as a strip needs to make two
// triangles. The square covers 8 by 8 pixels, which keeps filling small beside the cost of the
// call.
const ScreenVertex kQuad[4] = {{0, 0, 0.5f, 1, 0xFFFF0000}, {8, 0, 0.5f, 1, 0xFFFF0000}, {0, 8, 0.5f, 1, 0xFFFF0000},
                               {8, 8, 0.5f, 1, 0xFFFF0000}};

// Format and render state are set once before the loop, so an iteration is just the draw with its
// vertices passed from memory. The read-back comes after the timed loop and is not counted.
void BM_FixedFunctionDrawUP(benchmark::State& state)
{
    testsupport::CHeadlessDevice ctx("gfx bench", 256, 256);
    if (!ctx.Device()) {
        state.SkipWithError("no device");
        return;
    }
    Device* d = ctx.Device();
    d->SetFVF(kFvfXyzRhw | kFvfDiffuse);
    d->SetRenderState(RenderState::AlphaBlendEnable, 1);
    for (auto _ : state)
        d->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, kQuad, sizeof(ScreenVertex));
    std::vector<uint8_t> bgra;
    uint32_t w = 0, h = 0;
    d->ReadBackBuffer(bgra, w, h);  // waits for the queued draws
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FixedFunctionDrawUP);

void BM_FixedFunctionDrawFromBuffer(benchmark::State& state)
{
    testsupport::CHeadlessDevice ctx("gfx bench", 256, 256);
    if (!ctx.Device()) {
        state.SkipWithError("no device");
        return;
    }
    Device* d = ctx.Device();
    VertexBuffer* vb = nullptr;
    d->CreateVertexBuffer(sizeof kQuad, kUsageWriteOnly, kFvfXyzRhw | kFvfDiffuse, Pool::Managed, &vb);
    void* data = nullptr;
    // Offset and size are both 0, which asks for the whole buffer; the copy below then fills all
    // 80 bytes of it.
    vb->Lock(0, 0, &data, 0);
    memcpy(data, kQuad, sizeof kQuad);
    vb->Unlock();
    d->SetFVF(kFvfXyzRhw | kFvfDiffuse);
    // The stream stays bound for the whole loop, so unlike the draw from memory no vertex data is
    // handed over per draw.
    d->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    for (auto _ : state)
        d->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2);
    std::vector<uint8_t> bgra;
    uint32_t w = 0, h = 0;
    d->ReadBackBuffer(bgra, w, h);
    // The buffer is unbound before its release, so the device is not left with it as its stream
    // source.
    d->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FixedFunctionDrawFromBuffer);

void BM_EffectPassCommitAndDraw(benchmark::State& state)
{
    testsupport::CHeadlessDevice ctx("gfx bench", 256, 256);
    if (!ctx.Device()) {
        state.SkipWithError("no device");
        return;
    }
    Device* d = ctx.Device();
    // A smallest complete effect: one technique with one pass. The vertex shader takes only xyz
    // and sets w to 1, so the rhw in kQuad plays no part, and g_Colour keeps its default of 1 1 1
    // 1.
    const std::string text = "fxo 1\nparameter float4x4 WorldViewProjection\nparameter float4 g_Colour = 1 1 1 1\n"
                             "glsl vertex VS\nin vec4 vs_Position;\nuniform mat4 WorldViewProjection;\n"
                             "void main() { gl_Position = WorldViewProjection * vec4(vs_Position.xyz, 1.0); }\nendglsl\n"
                             "glsl fragment FS\nuniform vec4 g_Colour;\nout vec4 o_Color;\nvoid main() { o_Color = g_Colour; }\nendglsl\n"
                             "technique T\n    pass P0\n        vertex VS\n        fragment FS\n        CullMode None\n    end\nend\n";
    Effect* effect = nullptr;
    if (Failed(Effect::CreateFromText(d, text, &effect, nullptr))) {
        state.SkipWithError("no effect");
        return;
    }
    EffectHandle wvp = effect->GetParameterByName("WorldViewProjection");
    d->SetFVF(kFvfXyzRhw | kFvfDiffuse);
    uint32_t passes = 0;
    // The pass stays open across all the draws, so a parameter set inside the loop needs
    // CommitChanges before the next draw can use it.
    effect->Begin(&passes, 0);
    effect->BeginPass(0);
    Matrix m;
    for (auto _ : state) {
        // The matrix is changed a little before each commit, so that there is a new value to send
        // and not the same one again.
        m.m[3][0] += 1e-6f;
        effect->SetMatrix(wvp, m);
        effect->CommitChanges();
        d->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, kQuad, sizeof(ScreenVertex));
    }
    // The calls close in the reverse order of their opening, and the effect is released only after
    // the read-back has waited for the draws that use it.
    effect->EndPass();
    effect->End();
    std::vector<uint8_t> bgra;
    uint32_t w = 0, h = 0;
    d->ReadBackBuffer(bgra, w, h);
    effect->Release();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EffectPassCommitAndDraw);

void BM_MatrixMultiplyInverse(benchmark::State& state)
{
    Matrix a, b, r;
    MatrixRotationYawPitchRoll(&a, 0.3f, 0.2f, 0.1f);
    MatrixTranslation(&b, 1, 2, 3);
    for (auto _ : state) {
        MatrixMultiply(&r, a, b);
        // The product is inverted in place, r being both input and output. A rotation times a
        // translation can always be inverted, so the path for a singular matrix is never taken.
        MatrixInverse(&r, nullptr, r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_MatrixMultiplyInverse);

}  // namespace
