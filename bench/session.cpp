// The session's own costs: parsing a stream of car states as a host receives it, and packing a
// frame's worth of relayed messages for a flush.
#include <benchmark/benchmark.h>

#include <vector>

#include "game/app/net/NetworkTransmission.h"
#include "game/app/net/SessionMessages.h"

namespace {

std::vector<uint8_t> CarStateStream(int count)
{
    std::vector<uint8_t> stream;
    CarStateMessage state;
    state.record.quaternion[0] = 1.0f;
    uint8_t payload[CarStateMessage::kSize];
    for (int k = 0; k < count; ++k) {
        state.id = k % 8;
        state.Encode(payload);
        stream.push_back(CarState);
        stream.insert(stream.end(), payload, payload + sizeof payload);
    }
    return stream;
}

// A connection's transmission: its two 512 KB buffers are what a connection costs up front.
void BM_NewTransmission(benchmark::State& state)
{
    for (auto _ : state) {
        CNetworkTransmission t;
        benchmark::DoNotOptimize(&t);
    }
}
BENCHMARK(BM_NewTransmission);

// Seven players' car states of one step, received in 100-byte pieces, parsed, taken and decoded.
void BM_ParseCarStates(benchmark::State& state)
{
    const std::vector<uint8_t> stream = CarStateStream(static_cast<int>(state.range(0)));
    CNetworkTransmission t;  // one per connection for its whole life
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += 100)
            t.Parse(stream.data() + at, static_cast<int32_t>(std::min<size_t>(100, stream.size() - at)));
        CarStateMessage m;
        int decoded = 0;
        while (auto packet = t.TakeComplete())
            decoded += m.Decode(packet->payload.data());
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ParseCarStates)->Arg(7)->Arg(7 * 60);

}  // namespace
