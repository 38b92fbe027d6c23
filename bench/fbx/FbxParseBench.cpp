// Parse speed of the FBX document layer: fbx::Document::loadFile on each fixture, reported with
// `ratio` = parse time / (one fread of the file + zlib inflating its compressed arrays), measured
// in the same run (target: at most 0.7).
#include "FbxBenchBaseline.h"
#include "FbxDocument.h"

namespace {

void BM_Parse(benchmark::State& state, std::string name)
{
    fbxbench::timedAgainstBaseline(state, name, [](const std::string& path) {
        fbx::Document doc;
        if (!doc.loadFile(path))
            return false;
        benchmark::DoNotOptimize(doc.root().firstChild());
        return true;
    });
}

const bool kRegistered = [] {
    fbxbench::registerBaselines();
    for (const char* file : fbxbench::kFiles) {
        if (!fbxbench::haveFixture(file))
            continue;
        benchmark::RegisterBenchmark(("Parse/" + std::string(file)).c_str(), BM_Parse, std::string(file))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
