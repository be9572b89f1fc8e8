// SPDX-License-Identifier: MIT
// What a projection file costs the map job: crsOfText (checks, PROJ, identification, both texts) beside PROJ's
// own reading of the same text, on real systems and on hostile texts.
#include "images/map/crs.h"

#include <benchmark/benchmark.h>
#include <proj.h>

#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::string text;
    bool projAlone; ///< PROJ alone survives the text (a deep nesting runs it off the stack)
};

std::string nestedJson(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "{\"a\":";
    }
    return text + "1" + std::string(static_cast<std::size_t>(depth), '}');
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> kCases = {
        {"ESRI WKT, Poland CS92",
         "PROJCS[\"ETRS_1989_Poland_CS92\",GEOGCS[\"GCS_ETRS_1989\",DATUM[\"D_ETRS_1989\",SPHEROID[\"GRS_1980\","
         "6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
         "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\","
         "-5300000.0],PARAMETER[\"Central_Meridian\",19.0],PARAMETER[\"Scale_Factor\",0.9993],"
         "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]",
         true},
        {"authority code", "EPSG:2180", true},
        {"PROJ string", "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs", true},
        {"unknown name", "EPSG:EP%G:38g538u7", true},
        {"PROJ string without +proj=", "+iinspg6", true},
        {"PROJJSON nested 2000 deep", nestedJson(2000), false},
        {"PROJJSON nested 70000 deep", nestedJson(70000), false},
    };
    return kCases;
}

/// crsOfText as a job meets a projection file the first time: the text differs each time by its
/// trailing blanks, so the results kept from earlier texts are never the answer.
void BM_CrsOfText(benchmark::State& state, const Case& c)
{
    std::size_t round = 0;
    for (auto _ : state) {
        const std::string text = c.text + std::string(round++ % 64, '\n');
        std::string problem;
        benchmark::DoNotOptimize(veltrask::images::crsOfText(text, problem));
    }
}

/// PROJ alone: a context and proj_create on the same text, as a program that hands the file to
/// PROJ unchecked does.
void BM_ProjCreate(benchmark::State& state, const Case& c)
{
    for (auto _ : state) {
        PJ_CONTEXT* context = proj_context_create();
        proj_log_level(context, PJ_LOG_NONE);
        PJ* system = proj_create(context, c.text.c_str());
        benchmark::DoNotOptimize(system);
        proj_destroy(system);
        proj_context_destroy(context);
    }
}

const bool kRegistered = [] {
    for (const Case& c : cases()) {
        benchmark::RegisterBenchmark((std::string("crsOfText/") + c.name).c_str(), BM_CrsOfText, c)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
        if (c.projAlone) {
            benchmark::RegisterBenchmark((std::string("proj_create/") + c.name).c_str(), BM_ProjCreate, c)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5);
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
