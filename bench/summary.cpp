// bench_summary: the one table of `make bench`. Reads the JSON output of every benchmark program
// (given as arguments, NAME.json) and the lines the program declared beside it (NAME.lines, see
// bench/summary.h), and prints one row per work: the library's time, the limit's and each
// peer's, the ratios and the goal.
//
// A benchmark's time is its real time in milliseconds: the median aggregate when the run was
// repeated, else the median of its runs. Benchmarks that were skipped or failed show as "-".
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// A unit other than the three tested is returned unchanged, which is how "ms" passes through;
// 2500000 with "ns" gives 2.5.
double to_milliseconds(double value, const std::string &unit)
{
    if (unit == "ns")
        return value / 1e6;
    if (unit == "us")
        return value / 1e3;
    if (unit == "s")
        return value * 1e3;
    return value;
}

// Both maps use the benchmark's run name as key. main makes a fresh one per output file, so equal
// names in two files do not mix.
struct timings {
    std::map<std::string, std::vector<double>> runs;
    std::map<std::string, double> medians;

    void add(const json &b)
    {
        // A benchmark left out here has no entry in either map, so of() answers -1 and the table
        // shows "-".
        if (b.value("error_occurred", false))
            return;
        // An aggregate's "name" carries a suffix such as "_median", while "run_name" is the same
        // for the repeats and their aggregates, so both land under the name that the lines file
        // uses.
        const std::string name = b.value("run_name", b.value("name", ""));
        const double ms = to_milliseconds(b.value("real_time", 0.0), b.value("time_unit", "ns"));
        // Mean, deviation and other aggregates are dropped here; pushed into runs they would
        // distort the median taken in of().
        if (b.value("run_type", "iteration") == "aggregate") {
            if (b.value("aggregate_name", "") == "median")
                medians[name] = ms;
            return;
        }
        runs[name].push_back(ms);
    }

    // The time of a benchmark, or a negative value when it has none.
    double of(const std::string &name) const
    {
        if (name.empty())
            return -1;
        // A median reported by the benchmark library wins over one worked out from the single
        // runs.
        if (auto m = medians.find(name); m != medians.end())
            return m->second;
        auto r = runs.find(name);
        if (r == runs.end() || r->second.empty())
            return -1;
        // The sort works on a copy, as this method is const.
        std::vector<double> v = r->second;
        std::sort(v.begin(), v.end());
        // An odd count has one middle value; an even one takes the mean of the middle two: 1, 2,
        // 4, 9 gives (2 + 4) / 2 = 3.
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
};

std::string milliseconds(double ms)
{
    // Negative is the "no time" mark that timings::of returns.
    if (ms < 0)
        return "-";
    char text[32];
    // Fewer decimals as the time grows: 0.5 prints "0.500 ms", 12.5 prints "12.50 ms" and 250
    // prints "250 ms".
    std::snprintf(text, sizeof text, ms < 1 ? "%.3f ms" : ms < 100 ? "%.2f ms" : "%.0f ms", ms);
    return text;
}

std::string ratio(double a, double b)
{
    // A zero divisor is refused along with a missing time, while a zero numerator is still a valid
    // ratio.
    if (a < 0 || b <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", a / b);
    return text;
}

// The short name of a benchmark for the table: its first part (the kind of run).
std::string short_name(const std::string &name)
{
    // Only a trailing "/real_time" is cut, so an argument such as "/3" stays in the name; a name
    // that is nothing but the suffix is kept whole.
    std::string s = name;
    for (const char *suffix : {"/real_time"})
        if (s.size() > std::string(suffix).size() && s.ends_with(suffix))
            s.resize(s.size() - std::string(suffix).size());
    return s;
}

struct row {
    std::vector<std::string> cells;
};

// A row may have fewer cells than the head but not more, since widths has one entry per heading
// and is indexed by cell.
void print_table(const std::vector<std::string> &head, const std::vector<row> &rows)
{
    std::vector<size_t> widths(head.size());
    for (size_t i = 0; i < head.size(); ++i)
        widths[i] = head[i].size();
    for (const row &r : rows)
        for (size_t i = 0; i < r.cells.size(); ++i)
            widths[i] = std::max(widths[i], r.cells[i].size());
    auto print = [&](const std::vector<std::string> &cells) {
        std::string out = "|";
        // The padding is an unsigned difference; it cannot wrap because each width is the maximum
        // over the head and all rows.
        for (size_t i = 0; i < cells.size(); ++i)
            out += " " + cells[i] + std::string(widths[i] - cells[i].size(), ' ') + " |";
        std::puts(out.c_str());
    };
    print(head);
    std::string rule = "|";
    for (size_t w : widths)
        rule += std::string(w + 2, '-') + "|";
    std::puts(rule.c_str());
    for (const row &r : rows)
        print(r.cells);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.json...\n", argv[0]);
        return 2;
    }
    std::vector<row> rows;
    int met = 0, missed = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i]);
        // The last argument turns exceptions off: bad JSON, or a file that could not be opened,
        // comes back as a discarded value.
        json output = json::parse(in, nullptr, false);
        if (output.is_discarded()) {
            std::fprintf(stderr, "bench_summary: %s is not a benchmark output\n", argv[i]);
            return 1;
        }
        timings times;
        for (const json &b : output.value("benchmarks", json::array()))
            times.add(b);
        // "tiff.json" leads to "tiff.lines"; an argument without the ending just gets ".lines"
        // appended.
        std::string lines_path = argv[i];
        if (lines_path.ends_with(".json"))
            lines_path.resize(lines_path.size() - 5);
        std::ifstream lines_in(lines_path + ".lines");
        // An output without declared lines adds no rows, and the remaining arguments are still
        // read.
        if (!lines_in)
            continue;
        json lines = json::parse(lines_in, nullptr, false);
        if (!lines.is_array())
            continue;
        for (const json &l : lines) {
            const double ours = times.of(l.value("ours", ""));
            const std::string limit_name = l.value("limit", "");
            const double limit = times.of(limit_name);
            std::string peers, peer_ratios;
            double first_peer = -1;
            for (const json &p : l.value("peers", json::array())) {
                const std::string name = p.get<std::string>();
                const double t = times.of(name);
                // Only the first listed peer can set this, even when it has no time: peers is no
                // longer empty for the second one. The peer goal is then unknown rather than
                // judged against another peer.
                if (first_peer < 0 && peers.empty())
                    first_peer = t;
                peers += (peers.empty() ? "" : "; ") + short_name(name) + " " + milliseconds(t);
                peer_ratios += (peer_ratios.empty() ? "" : "; ") + ratio(ours, t);
            }
            const double limit_goal = l.value("limit_goal", 0.0), peer_goal = l.value("peer_goal", 0.0);
            std::string goal, verdict;
            bool ok = true, known = true;
            char text[64];
            // With a goal of 1.5 and a limit of 10 ms, a run of 12 ms passes, as 12 <= 15.
            if (limit_goal > 0) {
                std::snprintf(text, sizeof text, "<= %.2gx limit", limit_goal);
                goal = text;
                if (ours < 0 || limit <= 0)
                    known = false;
                else
                    ok = ok && ours <= limit_goal * limit;
            }
            if (peer_goal > 0) {
                // From 1 up the run must be strictly faster. Below 1 the goal is a fraction of the
                // peer's time: 0.5 prints "2x faster than peer" and allows 5 ms against 10 ms.
                if (peer_goal >= 1)
                    std::snprintf(text, sizeof text, "faster than peer");
                else
                    std::snprintf(text, sizeof text, "%.3gx faster than peer", 1 / peer_goal);
                goal += (goal.empty() ? "" : ", ") + std::string(text);
                if (ours < 0 || first_peer <= 0)
                    known = false;
                else
                    ok = ok && (peer_goal >= 1 ? ours < first_peer : ours <= peer_goal * first_peer);
            }
            // A missing time outranks a missed goal: if either goal cannot be judged the row shows
            // "?" and counts in neither total.
            if (goal.empty())
                verdict = "";
            else if (!known)
                verdict = "?";
            else
                verdict = ok ? "met" : "MISSED";
            if (verdict == "met")
                ++met;
            if (verdict == "MISSED")
                ++missed;
            // The cells must keep the order of the headings given to print_table below; the
            // verdict goes under the empty last one.
            rows.push_back({{l.value("work", ""), milliseconds(ours),
                             limit_name.empty() ? "-" : short_name(limit_name) + " " + milliseconds(limit),
                             ratio(ours, limit), peers.empty() ? "-" : peers,
                             peer_ratios.empty() ? "-" : peer_ratios, goal.empty() ? "-" : goal, verdict}});
        }
    }
    print_table({"work", "ours", "limit", "ours/limit", "peers", "ours/peer", "goal", ""}, rows);
    std::printf("\n%d goals met, %d missed\n", met, missed);
    // Missed goals do not change the exit status; they show only in the table and the count.
    return 0;
}
