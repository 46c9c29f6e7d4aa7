// content/cars/<car>/body.car (with the car's own car.txt.kv beside it) -> the meshes, textures,
// skins and icon of data/cars/<car>. The text definitions go through the data-file writer.
#include <string>

#include "tools/content/CarBuilder.h"
#include "tools/content/Generators.h"
#include "tools/content/Writers.h"

namespace {

// Turns each car's body description and wheel mounts into finished files, one car at a time. A car
// that fails is skipped while the rest are still built, and the generator then returns false.
const char kSuffix[] = "/body.car";  // the whole file name

bool BuildCars(const ContentContext& ctx)
{
    bool ok = true;
    uint32_t seed = 1;
    for (const std::string& source : ctx.FindSources(".car"))
    {
        // The length test comes first because a path shorter than the suffix would wrap the
        // unsigned subtraction.
        if (source.size() < sizeof(kSuffix) - 1 || source.compare(source.size() - (sizeof(kSuffix) - 1), std::string::npos, kSuffix) != 0)
            continue;
        const std::string folder = source.substr(0, source.size() - (sizeof(kSuffix) - 1));
        std::string text;
        std::string kvText;
        std::string error;
        CarSource car;
        DataFileModel model;
        std::vector<CarOutputFile> files;
        // Counted before anything can fail, so a broken car does not shift the seeds of later
        // ones.
        ++seed;
        if (!ctx.ReadSourceText(source, text) || !ctx.ReadSourceText(folder + "/car.txt.kv", kvText))
        {
            ok = false;
            continue;
        }
        if (!ParseCarSource(text, car, error) || !ParseKeyValueSource(kvText, model, error) || !ReadCarMounts(model, car, error) ||
            !BuildCarFiles(car, seed, files, error))
        {
            ctx.Error("content/%s: %s", source.c_str(), error.c_str());
            ok = false;
            continue;
        }
        // WriteData stands left of && so that one failed write does not keep the remaining files
        // from being written.
        for (const CarOutputFile& file : files)
            ok = ctx.WriteData(folder + "/" + file.name, file.bytes) && ok;
    }
    return ok;
}

} // namespace

VELKARO_CONTENT_GENERATOR("cars", BuildCars);
