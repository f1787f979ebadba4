// bytr against GNU as on generated sources of the same line count and shape: many small
// programs of three subroutines and six tasks, about 40 lines a block, a label every four
// lines, named constants, a few definitions, expressions and comments. Each tool runs as a
// child process, the two in turn; the table shows the best wall time, MB/s, lines/s and
// peak memory.
//
//   assemble_side_by_side [lines...]     (default 1000 10000 100000 1000000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kBlockBody = 37;    // statements between a block's opening and closing line
constexpr int kDefinitions = 3;   // per program, and as many lines that drop them again

// Writes the lines of one language to a file, counting them against a budget. Nothing large
// is held here: a child's peak memory starts from this process's own at exec.
class Lines {
public:
    Lines(const fs::path& path, long budget) : m_out(path, std::ios::binary), m_budget(budget) {}
    bool Full() const { return m_count >= m_budget; }
    long Left() const { return m_budget - m_count; }
    void Add(const std::string& line) {
        m_out << line << '\n';
        ++m_count;
    }

private:
    std::ofstream m_out;
    long m_budget;
    long m_count = 0;
};

// What differs between the two languages; the generator below gives both the same shape.
struct Language {
    virtual ~Language() = default;
    virtual void Prologue(Lines& out) const = 0;
    virtual void Define(Lines& out, int program, int i) const = 0;
    virtual void Undefine(Lines& out, int i) const = 0;
    virtual void Comment(Lines& out, const std::string& text) const = 0;
    virtual void Open(Lines& out, int program, bool task, int number) const = 0;
    virtual void Close(Lines& out, bool task) const = 0;
    // Body line `row` of a block; labels fall on every fourth row.
    virtual void Statement(Lines& out, int program, bool task, int number, int row) const = 0;
};

const char* const kDefinitionNames[kDefinitions] = {"SPEED", "PAUSE", "LIMIT"};

std::string Label(int row) { return "step" + std::to_string(row / 4); }

struct BrickLanguage final : Language {
    void Prologue(Lines& out) const override {
        out.Add("; generated programs for the assembler benchmark");
        out.Add("#include \"vimbodef.h\"");
    }
    void Define(Lines& out, int program, int i) const override {
        const int values[kDefinitions] = {1 + program % 7, 10 + program % 90, 20 + program % 20};
        out.Add(std::string("#define ") + kDefinitionNames[i] + " " + std::to_string(values[i]) +
                "  ; for this program");
    }
    void Undefine(Lines& out, int i) const override { out.Add(std::string("#undef ") + kDefinitionNames[i]); }
    void Comment(Lines& out, const std::string& text) const override { out.Add("; " + text); }
    void Open(Lines& out, int, bool task, int number) const override {
        out.Add((task ? "task " : "sub ") + std::to_string(number));
    }
    void Close(Lines& out, bool task) const override { out.Add(task ? "endt" : "ends"); }
    void Statement(Lines& out, int, bool task, int number, int row) const override {
        const std::string label = row % 4 == 0 ? Label(row) + ":" : "";
        const std::string pad = std::string(8 - std::min<size_t>(label.size(), 7), ' ');
        const std::string here = Label(row);
        const std::string next = Label(row + 4);  // the checks jump forward only
        static const char* const kRows[] = {
            "setv 1, SRC_CONST, SPEED * 2 + 1     ; the speed of this round",
            "pwr OUT_AB, SRC_CONST, SPEED",
            "out OUT_ON, OUT_A | OUT_B",
            "wait SRC_CONST, PAUSE",
            "sumv 1, SRC_CONST, 3",
            "chk SRC_CONST, LIMIT, 1, SRC_VAR, 1, ^",
            "decvjn 2, @",
            "plays (SPEED + 1) & 3",
            "dir DIR_FORWARD, OUT_AB",
            "playt 440, PAUSE / 2                 // half the pause",
            "tmrz SPEED & 1",
            "#",  // a call in a task, a sound in a subroutine
        };
        std::string text = kRows[row % 12];
        if (row == kBlockBody - 1) {
            text = task ? "jmpl step0" : "rets";
        } else if (text == "#") {
            text = task ? "calls " + std::to_string(number % 3) : "plays 2";
        }
        if (const size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, here);
        if (const size_t at = text.find('^'); at != std::string::npos) text.replace(at, 1, next);
        out.Add(label + pad + text);
    }
};

// The same statements as x86 instructions, with .set for the constants.
struct GnuLanguage final : Language {
    explicit GnuLanguage(std::string include) : m_include(std::move(include)) {}
    void Prologue(Lines& out) const override {
        out.Add("# generated programs for the assembler benchmark");
        out.Add(".include \"" + m_include + "\"");
    }
    void Define(Lines& out, int program, int i) const override {
        const int values[kDefinitions] = {1 + program % 7, 10 + program % 90, 20 + program % 20};
        out.Add(std::string("        .set ") + kDefinitionNames[i] + ", " + std::to_string(values[i]) +
                "  # for this program");
    }
    void Undefine(Lines& out, int) const override { out.Add("        .p2align 4"); }
    void Comment(Lines& out, const std::string& text) const override { out.Add("# " + text); }
    void Open(Lines& out, int program, bool task, int number) const override {
        out.Add(Block(program, task, number) + ":");
    }
    void Close(Lines& out, bool) const override { out.Add("        ret"); }
    void Statement(Lines& out, int program, bool task, int number, int row) const override {
        const std::string block = Block(program, task, number);
        const std::string here = ".L" + block + "_" + Label(row);
        const std::string next = ".L" + block + "_" + Label(row + 4);
        const std::string label = row % 4 == 0 ? here + ":" : "";
        static const char* const kRows[] = {
            "movl $SPEED * 2 + 1, %eax         # the speed of this round",
            "movl $SPEED, %ebx",
            "orl $OUT_A | OUT_B, %ecx",
            "addl $PAUSE, %edx",
            "addl $3, %eax",
            "cmpl $LIMIT, %eax",
            "jl ^",
            "andl $(SPEED + 1) & 3, %esi",
            "movl $DIR_FORWARD, %edi",
            "movl $PAUSE / 2, %r8d              # half the pause",
            "xorl %r9d, %r9d",
            "#",
        };
        std::string text = kRows[row % 12];
        if (row == kBlockBody - 1) {
            text = task ? "jmp .L" + block + "_step0" : "nop";
        } else if (text == "#") {
            text = task ? "call p" + std::to_string(program) + "_s" + std::to_string(number % 3) : "nop";
        }
        if (const size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, here);
        if (const size_t at = text.find('^'); at != std::string::npos) text.replace(at, 1, next);
        out.Add(label + (label.empty() ? "        " : " ") + text);
    }

private:
    static std::string Block(int program, bool task, int number) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "p" + std::string.
        std::string block = "p";
        block += std::to_string(program);
        block += task ? "_t" : "_s";
        block += std::to_string(number);
        return block;
    }
    std::string m_include;
};

// Whole programs while they fit, then comment lines up to the exact count.
void Generate(const Language& language, const fs::path& path, long lines) {
    Lines out(path, lines);
    language.Prologue(out);
    constexpr long kBlockLines = kBlockBody + 3;  // comment, opening, body, closing
    constexpr long kProgramLines = 1 + 2 * kDefinitions + 9 * kBlockLines;
    for (int program = 0; out.Left() >= kProgramLines; ++program) {
        language.Comment(out, "program " + std::to_string(program) + ": three subroutines, six tasks");
        for (int i = 0; i < kDefinitions; ++i) language.Define(out, program, i);
        for (int block = 0; block < 9; ++block) {
            const bool task = block >= 3;
            const int number = task ? block - 3 : block;
            language.Comment(out, std::string(task ? "task " : "subroutine ") + std::to_string(number));
            language.Open(out, program, task, number);
            for (int row = 0; row < kBlockBody; ++row) language.Statement(out, program, task, number, row);
            language.Close(out, task);
        }
        for (int i = 0; i < kDefinitions; ++i) language.Undefine(out, i);
    }
    while (!out.Full()) language.Comment(out, "end of the generated programs");
}

// The brick's constants as .set lines, so that both tools read an include of the same size.
std::string TranslateDefinitions(const std::string& header) {
    std::istringstream in(header);
    std::string result;
    for (std::string line; std::getline(in, line);) {
        char name[64];
        long value = 0;
        if (std::sscanf(line.c_str(), "#define %63s %ld", name, &value) == 2) {
            result += std::string(".set ") + name + ", " + std::to_string(value) + "\n";
        } else {
            result += '#';
            if (!line.empty()) result.append(line, 1);
            result += '\n';
        }
    }
    return result;
}

struct Run {
    bool started = false;
    bool ok = false;
    double seconds = 0;     // wall time
    double cpuSeconds = 0;  // user and system time of the child
    long peakKiB = 0;
};

// Runs argv with stdout to outPath and stderr to errPath, in folder; waits with wait4 so that
// the times and the peak memory are the child's own.
Run RunOnce(const std::vector<std::string>& args, const fs::path& outPath, const fs::path& errPath) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Run run;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot run %s: %s (GNU as comes with binutils; see scripts/bootstrap)\n",
                     argv[0], std::strerror(spawned));
        return run;
    }
    run.started = true;
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakKiB = usage.ru_maxrss;
    return run;
}

// The runs of one command: the fastest and the median wall time, the median CPU time and
// the largest peak memory.
class Samples {
public:
    explicit Samples(std::vector<std::string> args) : m_args(std::move(args)) {}

    // One more run; false when it could not start or failed, with what it wrote on stderr.
    bool Take(const fs::path& folder) {
        const Run run = RunOnce(m_args, folder / "out.txt", folder / "err.txt");
        if (run.started && !run.ok) {
            std::ifstream err(folder / "err.txt");
            std::fprintf(stderr, "%s failed:\n%s\n", m_args[0].c_str(),
                         std::string(std::istreambuf_iterator<char>(err), {}).substr(0, 2000).c_str());
        }
        if (!run.ok) return false;
        m_wall.push_back(run.seconds);
        m_cpu.push_back(run.cpuSeconds);
        m_peakKiB = std::max(m_peakKiB, run.peakKiB);
        return true;
    }
    double Best() const { return *std::min_element(m_wall.begin(), m_wall.end()); }
    double Median() const { return MedianOf(m_wall); }
    double CpuMedian() const { return MedianOf(m_cpu); }
    long PeakKiB() const { return m_peakKiB; }

private:
    static double MedianOf(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    std::vector<std::string> m_args;
    std::vector<double> m_wall;
    std::vector<double> m_cpu;
    long m_peakKiB = 0;
};

// Runs the two commands in turn, so that both see the same load on a shared machine.
bool Alternate(Samples& ours, Samples& theirs, const fs::path& folder, int repeats) {
    for (int i = 0; i < repeats; ++i) {
        if (!ours.Take(folder) || !theirs.Take(folder)) return false;
    }
    return true;
}

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int Repeats(long lines) { return lines <= 10000 ? 9 : lines <= 100000 ? 5 : 3; }

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::strtol(argv[i], nullptr, 10));
    if (counts.empty()) counts = {1000, 10000, 100000, 1000000};

    const fs::path folder = fs::temp_directory_path() / ("vimbo-side-by-side-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ifstream headerFile(VIMBODEF_PATH);
    const std::string header(std::istreambuf_iterator<char>(headerFile), {});
    WriteFile(folder / "vimbodef.h", header);
    WriteFile(folder / "vimbodef.s", TranslateDefinitions(header));
    setenv("VIMBO_INCLUDE", folder.c_str(), 1);
    const std::string bytr = BYTR_PATH;
    const std::string as = "as";
    const std::string object = (folder / "out.o").string();

    std::printf("%9s  %-5s %10s %9s %8s %11s %9s\n", "lines", "tool", "bytes", "best ms", "MB/s", "lines/s",
                "peak KiB");
    bool failed = false;
    double nsPerLine10k = 0;
    double nsPerLine1m = 0;
    for (const long lines : counts) {
        const fs::path brick = folder / "bench.asm";
        const fs::path gnu = folder / "bench.s";
        Generate(BrickLanguage{}, brick, lines);
        Generate(GnuLanguage{(folder / "vimbodef.s").string()}, gnu, lines);
        Samples ours({bytr, brick.string()});
        Samples theirs({as, "-o", object, gnu.string()});
        if (!Alternate(ours, theirs, folder, Repeats(lines))) {
            failed = true;
            continue;
        }
        const auto row = [lines](const char* tool, const fs::path& source, const Samples& run) {
            const double bytes = static_cast<double>(fs::file_size(source));
            const double seconds = run.Best();
            std::printf("%9ld  %-5s %10.0f %9.2f %8.2f %11.0f %9ld\n", lines, tool, bytes, seconds * 1e3,
                        bytes / seconds / 1e6, static_cast<double>(lines) / seconds, run.PeakKiB());
            return bytes / seconds;
        };
        const double oursRate = row("bytr", brick, ours);
        const double theirRate = row("as", gnu, theirs);
        std::printf("%9s  bytr/as: %.2f times the MB/s, %.2f times the memory\n", "", oursRate / theirRate,
                    static_cast<double>(ours.PeakKiB()) / static_cast<double>(theirs.PeakKiB()));
        if (lines == 10000) nsPerLine10k = ours.Best() * 1e9 / static_cast<double>(lines);
        if (lines == 1000000) nsPerLine1m = ours.Best() * 1e9 / static_cast<double>(lines);
    }
    if (nsPerLine10k > 0 && nsPerLine1m > 0) {
        std::printf("bytr cost per line: %.0f ns at 10^4 lines, %.0f ns at 10^6 lines (%.2f times)\n", nsPerLine10k,
                    nsPerLine1m, nsPerLine1m / nsPerLine10k);
    }

    // Start-up: an empty source for each, many runs in turn; the medians are the steadier
    // figures here.
    WriteFile(folder / "empty.asm", "");
    WriteFile(folder / "empty.s", "");
    Samples ours({bytr, (folder / "empty.asm").string()});
    Samples theirs({as, "-o", object, (folder / "empty.s").string()});
    if (Alternate(ours, theirs, folder, 101)) {
        std::printf("empty source, wall best: bytr %.2f ms, as %.2f ms (%.2f times)\n", ours.Best() * 1e3,
                    theirs.Best() * 1e3, ours.Best() / theirs.Best());
        std::printf("empty source, wall median: bytr %.2f ms, as %.2f ms (%.2f times)\n", ours.Median() * 1e3,
                    theirs.Median() * 1e3, ours.Median() / theirs.Median());
        std::printf("empty source, CPU median: bytr %.2f ms, as %.2f ms; peak KiB %ld and %ld\n",
                    ours.CpuMedian() * 1e3, theirs.CpuMedian() * 1e3, ours.PeakKiB(), theirs.PeakKiB());
    } else {
        failed = true;
    }
    if (std::getenv("VIMBO_BENCH_KEEP") == nullptr) fs::remove_all(folder);
    return failed ? 1 : 0;
}
