// content/cars/<car>/body.car (with the car's own car.txt.kv beside it) -> the meshes, textures,
// skins and icon of data/cars/<car>. The text definitions go through the data-file writer.
#include <charconv>
#include <string>

#include "tools/content/CarBuilder.h"
#include "tools/content/Generators.h"
#include "tools/content/Writers.h"

namespace {

const char kSuffix[] = "/body.car";  // the whole file name

bool ReadWheels(const DataFileModel& model, CarSource& car, std::string& error)
{
    const char* sections[4] = {"Front Left Wheel", "Front Right Wheel", "Back Left Wheel", "Back Right Wheel"};
    for (int w = 0; w < 4; ++w)
    {
        int section = -1;
        for (size_t i = 0; i < model.sections.size(); ++i)
            if (model.sections[i] == sections[w])
                section = static_cast<int>(i);
        if (section < 0)
        {
            error = std::string("car.txt has no [") + sections[w] + "]";
            return false;
        }
        float* fields[4] = {&car.wheels[w].position.x, &car.wheels[w].position.y, &car.wheels[w].position.z, &car.wheels[w].radius};
        const char* keys[4] = {"x", "y", "z", "r"};
        for (const DataFileModel::Entry& entry : model.entries)
            for (int k = 0; k < 4; ++k)
                if (entry.section == section && entry.key == keys[k])
                    std::from_chars(entry.value.data(), entry.value.data() + entry.value.size(), *fields[k]);
        if (car.wheels[w].radius < 0.15f || car.wheels[w].radius > 0.6f)
        {
            error = std::string("[") + sections[w] + "] radius out of 0.15 .. 0.6 m";
            return false;
        }
    }
    return true;
}

bool BuildCars(const ContentContext& ctx)
{
    bool ok = true;
    uint32_t seed = 1;
    for (const std::string& source : ctx.FindSources(".car"))
    {
        if (source.size() < sizeof(kSuffix) - 1 || source.compare(source.size() - (sizeof(kSuffix) - 1), std::string::npos, kSuffix) != 0)
            continue;
        const std::string folder = source.substr(0, source.size() - (sizeof(kSuffix) - 1));
        std::string text;
        std::string kvText;
        std::string error;
        CarSource car;
        DataFileModel model;
        std::vector<CarOutputFile> files;
        ++seed;
        if (!ctx.ReadSourceText(source, text) || !ctx.ReadSourceText(folder + "/car.txt.kv", kvText))
        {
            ok = false;
            continue;
        }
        if (!ParseCarSource(text, car, error) || !ParseKeyValueSource(kvText, model, error) || !ReadWheels(model, car, error) ||
            !BuildCarFiles(car, seed, files, error))
        {
            ctx.Error("content/%s: %s", source.c_str(), error.c_str());
            ok = false;
            continue;
        }
        for (const CarOutputFile& file : files)
            ok = ctx.WriteData(folder + "/" + file.name, file.bytes) && ok;
    }
    return ok;
}

} // namespace

VELKARO_CONTENT_GENERATOR("cars", BuildCars);
