// Throughput of the text parsers on generated multi-megabyte inputs (MB/s).
//   build/bench/bench_parsers
#include <benchmark/benchmark.h>

#include <string>

#include "app/tag_reader.h"
#include "app/text.h"
#include "runtime/script.h"

namespace {

// A script of about `bytes` bytes: instances, then sync points with starts, commands and stops.
std::string MakeScript(size_t bytes) {
    // The size is tested once per step, so the text ends on a whole step and may run slightly past
    // `bytes`. The 64 instances are written even when `bytes` is smaller than they are.
    std::string text = "// generated\n";
    for (int i = 0; i < 64; ++i)
        text += qvn::FormatText(
            "FXINSTANCE effect%d IMAGE data/images/picture%d.tga\nFXLAYER effect%d %d\n", i, i, i,
            i % 16);
    for (int t = 0; text.size() < bytes; ++t) {
        text += qvn::FormatText("SYNCTIME %d.%02d\n", t / 100, t % 100);
        text += qvn::FormatText("FXSTART effect%d\n", t % 64);
        // The trailing comment here and the two-line bracketed note on every seventh step make the
        // parser handle both comment forms among the commands.
        text += qvn::FormatText("FXCOMMAND effect%d FADEIN 0.5  // fade\n", t % 64);
        if (t % 7 == 0) text += "[ a note\n  over two lines ]\n";
        // Half a cycle behind the start: t = 32 stops effect0, which started at t = 0.
        text += qvn::FormatText("FXSTOP effect%d\n", (t + 32) % 64);
    }
    return text;
}

// A scene-like tag text of about `bytes` bytes: nested elements with reals, integers, strings.
std::string MakeTagText(size_t bytes) {
    std::string text = "<SCENE>\n";
    // Only whole meshes are added, so every element is closed whatever the size asked for.
    for (int m = 0; text.size() < bytes; ++m) {
        text += "\t<MESH>\n";
        // The 64 written ahead of the vertices must match the loop below.
        text += qvn::FormatText("\t\t\"mesh%d\"\n\t\t<VERTICES>\n\t\t\t%d\n", m, 64);
        // Width 20 pads each real with leading spaces, so the reader also has blanks to skip: v =
        // 2 gives 1.000000, -0.500000 and 2.250000.
        for (int v = 0; v < 64; ++v)
            text += qvn::FormatText("\t\t\t%20f\n\t\t\t%20f\n\t\t\t%20f\n", v * 0.5, -v * 0.25,
                                    v * 1.125);
        text += "\t\t</VERTICES>\n\t\t<FACES>\n";
        // The highest index is 41 + 2 = 43, within the mesh's 64 vertices.
        for (int f = 0; f < 42; ++f)
            text += qvn::FormatText("\t\t\t%d\n\t\t\t%d\n\t\t\t%d\n", f, f + 1, f + 2);
        text += "\t\t</FACES>\n\t</MESH>\n";
    }
    return text + "</SCENE>\n";
}

void BM_ParseScript(benchmark::State& state) {
    // The argument is in MiB: 4 << 20 is 4 194 304 bytes. The text is built before the loop, so
    // generating it is not timed.
    const std::string script = MakeScript(static_cast<size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        // A new list for each iteration keeps commands from piling up; its construction and
        // destruction are part of the measured time.
        qvn::CommandList list;
        if (qvn::ParseScript(script, list) != 0) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(list.Head());
    }
    // Uses the text's real size, since the generator may overshoot the requested one.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(script.size()));
}
BENCHMARK(BM_ParseScript)->Arg(4)->Unit(benchmark::kMillisecond);

// The studio's load: the same parse, keeping every line's comments and words as typed.
void BM_ParseScriptKeepingNotes(benchmark::State& state) {
    // The same generated text as in BM_ParseScript, so the difference between the two figures is
    // the cost of keeping the notes.
    const std::string script = MakeScript(static_cast<size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        qvn::CommandList list;
        std::string tail;
        if (qvn::ParseScriptKeepingNotes(script, list, tail) != 0)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(list.Head());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(script.size()));
}
BENCHMARK(BM_ParseScriptKeepingNotes)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ParseTagText(benchmark::State& state) {
    const std::string text = MakeTagText(static_cast<size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        // As with the command lists, freeing the whole tree at the end of the iteration is timed
        // too.
        qvn::TagTree tree;
        if (qvn::ParseTagText(tree, text) != 0) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(tree.root.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseTagText)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
