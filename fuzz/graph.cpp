// Curves (".gph": torque, sound volume and dyno curves): the reader, then the curve evaluated and
// combined as the car and the dyno chart use it.
#include <cstdint>
#include <string>

#include "engine/core/Graph.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("curve.gph", data, size);
    CGraph graph;
    if (!graph.Load(path.c_str()))
        return 0;
    for (float x : {-1.0f, 0.0f, 0.25f, 0.5f, 1.0f, 2.0f, 1e9f})
        (void)graph.Evaluate(x);
    CGraph sum(graph);
    sum.AddGraph(graph);
    sum.ScaleX(0.5f);
    sum.ScaleY(2.0f);
    (void)sum.Evaluate(0.5f);
    return 0;
}
