/*
 * Stands in for the graphics device by keeping two kinds of evidence: a text log of calls in
 * order, and a copy of the vertex bytes behind each draw. Creating a buffer hands out a pointer
 * that later lock, unlock and stream calls cast back, so only pointers from this device may be
 * passed in. Locking or binding a buffer makes it current, and a draw combines that buffer with
 * the last stride and texture set. Public flags and values let a test force failures or choose
 * what queries return.
 */
#pragma once
// A batch device that keeps vertex buffers in memory and writes down every call, so the order of
// scenes, targets, effect passes and draws can be compared with what the frame should do.

#include "engine/render/TriangleBufferDevice.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct RecordedDraw {
    uint32_t             firstVertex = 0;
    uint32_t             triangles   = 0;
    CTexture*            texture     = nullptr;
    // Stays empty when no buffer is current or the range runs past its end.
    std::vector<uint8_t> bytes;  // the vertices drawn
};

class RecordingBatchDevice : public ITriangleBufferDevice {
public:
    struct Buffer {
        std::vector<uint8_t> bytes;
        uint32_t             format = 0;
        bool                 locked = false;
    };

    std::vector<std::string>             log;
    std::vector<RecordedDraw>            draws;
    // Holding each buffer by unique_ptr keeps the handed-out addresses valid when the vector
    // grows.
    std::vector<std::unique_ptr<Buffer>> buffers;
    // Creates minus releases, so zero means they balance.
    int                                  liveBuffers  = 0;
    bool                                 failLock     = false;
    bool                                 failCreate   = false;
    uint32_t                             passes       = 1;
    std::map<CShader*, bool>             hasWvp;
    gfx::Matrix                          lastWvp;
    int                                  wvpSets      = 0;
    uint32_t                             textureWidth = 256, textureHeight = 128;
    bool                                 failTexture  = false;
    int                                  liveTextures = 0;

    void* CreateVertexBuffer(uint32_t format, uint32_t bytes) override
    {
        // A forced failure returns before anything is stored, counted or logged.
        if (failCreate)
            return nullptr;
        auto buffer = std::make_unique<Buffer>();
        // The non-zero fill makes bytes that were never written show up in a recorded draw.
        buffer->bytes.assign(bytes, 0xCD);
        buffer->format = format;
        buffers.push_back(std::move(buffer));
        ++liveBuffers;
        log.push_back("create " + std::to_string(bytes));
        return buffers.back().get();
    }
    void ReleaseVertexBuffer(void*) override
    {
        // Only the count drops; the Buffer stays in the vector, so its contents and address
        // outlive the release.
        --liveBuffers;
        log.push_back("release");
    }
    void* LockDiscard(void* buffer) override
    {
        if (failLock)
            return nullptr;
        auto* b   = static_cast<Buffer*>(buffer);
        b->locked = true;
        current   = b;
        log.push_back("lock");
        return b->bytes.data();
    }
    void Unlock(void* buffer) override
    {
        static_cast<Buffer*>(buffer)->locked = false;
        log.push_back("unlock");
    }
    void SetStream(void* buffer, uint32_t, uint32_t stride_) override
    {
        current = static_cast<Buffer*>(buffer);
        stride  = stride_;
        log.push_back("stream " + std::to_string(stride_));
    }
    // Not logged; the texture shows up only in the next RecordedDraw.
    void SetTexture(CTexture* texture_) override { texture = texture_; }
    void DrawTriangles(uint32_t firstVertex, uint32_t triangles) override
    {
        RecordedDraw draw;
        draw.firstVertex = firstVertex;
        draw.triangles   = triangles;
        draw.texture     = texture;
        if (current) {
            // With stride 20, firstVertex 2 and 1 triangle, the copy covers bytes 40 up to 100.
            // The bytes are copied at draw time, so refilling the buffer later leaves earlier
            // draws unchanged.
            const size_t from = size_t(firstVertex) * stride;
            const size_t to   = from + size_t(triangles) * 3 * stride;
            if (to <= current->bytes.size())
                draw.bytes.assign(current->bytes.begin() + long(from), current->bytes.begin() + long(to));
        }
        draws.push_back(std::move(draw));
        log.push_back("draw " + std::to_string(firstVertex) + " " + std::to_string(triangles));
    }
    uint32_t BeginEffect(CShader*) override
    {
        log.push_back("effect");
        return passes;
    }
    // An effect missing from the map reads as false, and the lookup adds it with that value.
    bool HasWorldViewProjection(CShader* effect) override { return hasWvp[effect]; }
    void SetWorldViewProjection(CShader*, const gfx::Matrix& m) override
    {
        lastWvp = m;
        ++wvpSets;
        log.push_back("wvp");
    }
    void BeginPass(CShader*, uint32_t pass) override { log.push_back("pass " + std::to_string(pass)); }
    void EndPass(CShader*) override {}
    void EndEffect(CShader*) override { log.push_back("end effect"); }
    void BeginScene() override { log.push_back("scene"); }
    void EndScene() override { log.push_back("end scene"); }
    void BeginTarget(CRenderToTexture* target, CTexture*) override
    {
        // Only the low byte of the handle is printed, so FakeTarget(3) logs "target 3", and
        // handles 256 apart log the same text.
        log.push_back("target " + std::to_string(reinterpret_cast<uintptr_t>(target) & 0xFF));
    }
    void EndTarget(CRenderToTexture* target) override
    {
        log.push_back("end target " + std::to_string(reinterpret_cast<uintptr_t>(target) & 0xFF));
    }
    CTexture* LoadTexture(const char* path, uint32_t& width, uint32_t& height) override
    {
        // Logged before the failure check, so a failed load still leaves an entry, unlike a failed
        // create or lock.
        log.push_back(std::string("load ") + path);
        if (failTexture)
            return nullptr;
        width  = textureWidth;
        height = textureHeight;
        ++liveTextures;
        // Every successful load returns the same handle, whatever the path, so textures can't be
        // told apart by pointer.
        return FakeTexture(1);
    }
    void ReleaseTexture(CTexture*) override { --liveTextures; }
    bool GetTextureSize(CTexture* t, uint32_t& width, uint32_t& height) override
    {
        if (!t)
            return false;
        width  = textureWidth;
        height = textureHeight;
        return true;
    }

    // Distinct non-null handles; never dereferenced.
    static CTexture*         FakeTexture(uintptr_t n) { return reinterpret_cast<CTexture*>(n * 16); }
    static CShader*          FakeShader(uintptr_t n) { return reinterpret_cast<CShader*>(n * 16); }
    static CRenderToTexture* FakeTarget(uintptr_t n) { return reinterpret_cast<CRenderToTexture*>(n); }

    // Calls after the index-th call with this text.
    std::vector<std::string> LogFrom(const std::string& text) const
    {
        // Stops at the first match and includes it in the result; with no match the result is
        // empty.
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i] == text)
                return {log.begin() + long(i), log.end()};
        return {};
    }

private:
    Buffer*   current = nullptr;
    uint32_t  stride  = 0;
    CTexture* texture = nullptr;
};
