// The lines that a benchmark program adds to the one table that `make bench` prints.
//
// Each program names, per work it measures, the benchmark of the library's run, the benchmark of
// the limit (the same bytes written, copied or read by the plainest means) and those of its
// peers, with the goal the run is held to. When the environment names a file in
// TESSORAN_BENCH_LINES, the program writes its lines there as JSON; bench/summary.cpp then reads
// each program's lines beside its JSON output and prints the table with the ratios beside the
// goals. A program runs as usual through bench_summary::run in place of BENCHMARK_MAIN.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_summary {

struct line {
    std::string work;               // what is measured, as the table shows it
    std::string ours;               // the library's benchmark (its full name in the output)
    std::string limit;              // the limit's benchmark, or empty
    std::vector<std::string> peers; // the peers' benchmarks
    double limit_goal = 0;          // goal: ours within this many times the limit (0: none)
    double peer_goal = 0;           // goal: ours at most this fraction of the first peer's time (0: none)
};

inline std::string quoted(const std::string &text)
{
    std::string out(1, '"');
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The lines as a JSON array, one object per line (built by appending only: GCC 12 warns
// wrongly about `"text" + string` when inlined).
inline std::string to_json(const std::vector<line> &lines)
{
    std::string out = "[";
    for (const line &l : lines) {
        if (out.size() > 1)
            out += ',';
        out += "{\"work\":";
        out += quoted(l.work);
        out += ",\"ours\":";
        out += quoted(l.ours);
        out += ",\"limit\":";
        out += quoted(l.limit);
        out += ",\"peers\":[";
        for (size_t i = 0; i < l.peers.size(); ++i) {
            if (i)
                out += ',';
            out += quoted(l.peers[i]);
        }
        out += "],\"limit_goal\":";
        out += std::to_string(l.limit_goal);
        out += ",\"peer_goal\":";
        out += std::to_string(l.peer_goal);
        out += '}';
    }
    out += ']';
    return out;
}

// Runs the registered benchmarks with the lines in the output's context.
inline int run(int argc, char **argv, const std::vector<line> &lines)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (const char *path = std::getenv("TESSORAN_BENCH_LINES")) {
        if (FILE *f = std::fopen(path, "w")) {
            const std::string text = to_json(lines);
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_summary
