// A stand-in host: loads the module file as a host does (LoadLibrary and
// GetProcAddress on Windows, dlopen and dlsym elsewhere), calls mexFunction on a
// fixed set of fixtures through our host layer, and reports what happened.
//
//   kelvara_standin MODULE OUTDIR [NUMERIC_LOCALE]
//   kelvara_standin --core MODULE OUTDIR
//   kelvara_standin --cases MODULE CASES DATADIR OUTDIR THREADS
//
// With --core the module is kelvara_core, and the fixtures are its commands.
// With --cases it runs the fit cases (tests/cases/fit_cases.txt) through that
// module's 'fit' and 'transform', as kelvara_fit and kelvara_transform call
// them, and writes each output as the cases' runners do (<case>.<output>.bin),
// for check_bits.py.
//
// With NUMERIC_LOCALE the host first sets that C runtime numeric locale (a host
// may run in any), and the report must not change.
// For each fixture it prints the console events in order, then the outcome, and
// writes every output's raw bytes to OUTDIR/<fixture>.out<k>. A module that also
// exports the stand-in's kernel-path hooks (kernel_path_export.cpp) gets every
// fixture once per kernel path the processor has, each path's outputs required
// to equal the first's, in files <fixture>.<path>.out<k>. The same source is
// built for Linux and for Windows, so the two reports and the output files can
// be compared byte for byte. Exit status 0 only when every fixture ended as
// expected: results where results were due, a kelvara: error where input is bad.
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "tests/cases/case_table.h"
#include "tests/standin_host/standin_host.h"

namespace host = kelvara::host;

namespace {

// ---- Loading the module -------------------------------------------------------

// The test copy of the module also lets us choose its kernel path.
using PathNameFn = const char* (*)(int);
using SelectPathFn = bool (*)(int);

struct Module {
    host::MexEntry entry = nullptr;
    PathNameFn pathName = nullptr;
    SelectPathFn selectPath = nullptr;
};

#if defined(_WIN32)
template <typename Fn>
Fn findSymbol(HMODULE module, const char* name) {
    // Through the generic function type, which GCC accepts without a warning.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}
#else
template <typename Fn>
Fn findSymbol(void* module, const char* name) {
    return reinterpret_cast<Fn>(dlsym(module, name));
}
#endif

Module loadModule(const char* path) {
    Module m;
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", path, GetLastError());
        return m;
    }
#else
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return m;
    }
#endif
    m.entry = findSymbol<host::MexEntry>(module, "mexFunction");
    m.pathName = findSymbol<PathNameFn>(module, "kelvaraStandinKernelPathName");
    m.selectPath = findSymbol<SelectPathFn>(module, "kelvaraStandinSelectKernelPath");
    if (m.entry == nullptr) std::fprintf(stderr, "%s has no mexFunction\n", path);
    return m;
}

// ---- Fixture data ---------------------------------------------------------------

// splitmix64: integer-only, so both builds draw the very same numbers.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1), exactly representable.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0; }
    std::int32_t below(std::int32_t bound) {
        return static_cast<std::int32_t>(next() % static_cast<std::uint64_t>(bound));
    }
};

struct Problem {
    std::vector<double> G;      // n×r, column-major
    std::vector<double> table;  // c×4, column-major
};

// Random G, and constraints between distinct random points: "similar" pairs
// (direction +1) asked to come to half their distance, "dissimilar" ones
// (direction -1) to twice theirs, so that the projections have work to do.
Problem makeProblem(std::int32_t n, std::int32_t r, std::int32_t c, std::uint64_t seed) {
    Random rng{seed};
    Problem p;
    p.G.resize(static_cast<std::size_t>(n) * r);
    for (double& g : p.G) g = rng.uniform();
    p.table.assign(static_cast<std::size_t>(c) * 4, 0.0);
    for (std::int32_t i = 0; i < c; ++i) {
        const std::int32_t a = rng.below(n);
        std::int32_t b = rng.below(n - 1);
        if (b >= a) ++b;
        double dist = 0.0;
        for (std::int32_t k = 0; k < r; ++k) {
            const double d =
                p.G[a + static_cast<std::size_t>(k) * n] - p.G[b + static_cast<std::size_t>(k) * n];
            dist = dist + d * d;
        }
        const bool similar = (i % 2) == 0;
        p.table[i] = a + 1.0;
        p.table[i + static_cast<std::size_t>(c)] = b + 1.0;
        p.table[i + 2 * static_cast<std::size_t>(c)] = similar ? 1.0 : -1.0;
        p.table[i + 3 * static_cast<std::size_t>(c)] = similar ? dist * 0.5 : dist * 2.0;
    }
    return p;
}

// ---- Fixtures ---------------------------------------------------------------------

// brokenDown: results, with the kelvara:nonFinite warning that the projections
// broke down numerically.
enum class Expect { results, brokenDown, error, interrupt };

// What a fixture changes in an otherwise well-formed call.
enum class Twist {
    none,
    oddUnusedInputs,  // input 2 with extra columns, input 7 a char array
    sixInputs,        // one input short
    complexFactor,    // G complex
    threeColumns,     // the constraint table lacks its bound column
    pointOutOfRange,  // a point index beyond n
    interruptAtFirstRefresh,
    displayFinal,  // input 7 a struct with Display 'final'
    displayOff,    // input 7 a struct with Display 'off'
    badDisplay,    // input 7 a struct with a Display the module refuses
};

struct Fixture {
    const char* name;
    std::int32_t n, r, c;
    double thresh, gamma, maxIters;
    std::uint64_t seed;
    int nlhs;
    Twist twist;
    Expect expect;
};

// thresh 0 never converges, so maxIters decides; maxIters ≥ 25000 projections
// brings progress lines and refreshes.
const Fixture kFixtures[] = {
    {"converges", 12, 3, 10, 1e-3, 1.0, 100000, 11, 2, Twist::none, Expect::results},
    {"progress", 40, 8, 30, 0.0, 1.0, 60000, 12, 3, Twist::none, Expect::results},
    {"wide", 150, 16, 120, 1e-6, 0.5, 20000, 13, 2, Twist::none, Expect::results},
    // Large enough a rank for the vectorised kernels to take over from the scalar ones.
    {"rank64", 300, 64, 80, 1e-9, 1.0, 4000, 23, 3, Twist::none, Expect::results},
    {"one_output", 9, 4, 7, 1e-2, 10.0, 500, 14, 1, Twist::none, Expect::results},
    {"truncated_limit", 10, 2, 6, 0.0, 1.0, 2.9, 15, 2, Twist::oddUnusedInputs, Expect::results},
    {"no_iterations", 10, 3, 6, 0.0, 1.0, -0.5, 16, 2, Twist::none, Expect::results},
    {"six_inputs", 10, 3, 6, 1e-3, 1.0, 100, 17, 2, Twist::sixInputs, Expect::error},
    {"complex_factor", 10, 3, 6, 1e-3, 1.0, 100, 18, 2, Twist::complexFactor, Expect::error},
    // Their messages print a size_t and an infinity: printf families differ there.
    {"three_columns", 10, 3, 6, 1e-3, 1.0, 100, 21, 2, Twist::threeColumns, Expect::error},
    {"bad_gamma", 10, 3, 6, 1e-3, -HUGE_VAL, 100, 22, 2, Twist::none, Expect::error},
    {"point_out_of_range", 10, 3, 6, 1e-3, 1.0, 100, 19, 2, Twist::pointOutOfRange, Expect::error},
    {"interrupted", 40, 8, 30, 0.0, 1.0, 60000, 20, 2, Twist::interruptAtFirstRefresh,
     Expect::interrupt},
    // The fourth output and the Display option: struct and text operations of the host.
    {"info_final", 12, 3, 10, 1e-3, 1.0, 100000, 11, 4, Twist::displayFinal, Expect::results},
    {"info_quiet_progress", 40, 8, 30, 0.0, 1.0, 60000, 12, 4, Twist::displayOff, Expect::results},
    {"bad_display", 10, 3, 6, 1e-3, 1.0, 100, 17, 2, Twist::badDisplay, Expect::error},
    // gamma near the largest double: bhat·gamma overflows, and with G finite the
    // bounds and G·B turn NaN. Its warning has no argument to format.
    {"breakdown", 12, 3, 10, 1e-3, 1e308, 100, 11, 2, Twist::none, Expect::brokenDown},
};

mxArray* displayOption(const char* value) {
    mxArray* options = host::createStruct({"Display"});
    host::setField(options, "Display", host::createString(value));
    return options;
}

std::vector<const mxArray*> makeInputs(const Fixture& f) {
    Problem p = makeProblem(f.n, f.r, f.c, f.seed);
    if (f.twist == Twist::pointOutOfRange) p.table[f.c / 2] = f.n + 1.0;

    const std::size_t tableColumns = f.twist == Twist::threeColumns ? 3 : 4;
    mxArray* table = host::createMatrix(f.c, tableColumns, p.table);
    const std::size_t pointColumns = f.twist == Twist::oddUnusedInputs ? 5 : 1;
    mxArray* points =
        host::createMatrix(f.n, pointColumns, std::vector<double>(f.n * pointColumns, 7.0));
    mxArray* factor;
    if (f.twist == Twist::complexFactor) {
        factor =
            host::createArray(host::ClassId::doubleClass,
                              {static_cast<std::size_t>(f.n), static_cast<std::size_t>(f.r)}, true);
        std::memcpy(host::rawData(factor), p.G.data(), p.G.size() * sizeof(double));
    } else {
        factor = host::createMatrix(f.n, f.r, p.G);
    }
    mxArray* unused = f.twist == Twist::oddUnusedInputs
                          ? host::createArray(host::ClassId::charClass, {1, 5})
                          : host::createMatrix(0, 0, {});
    if (f.twist == Twist::displayFinal) unused = displayOption("final");
    if (f.twist == Twist::displayOff) unused = displayOption("off");
    if (f.twist == Twist::badDisplay) unused = displayOption("quiet");

    std::vector<const mxArray*> inputs = {table,
                                          points,
                                          factor,
                                          host::createScalar(f.thresh),
                                          host::createScalar(f.gamma),
                                          host::createScalar(f.maxIters),
                                          unused};
    if (f.twist == Twist::sixInputs) inputs.pop_back();
    return inputs;
}

void printEvents() {
    for (const host::Event& e : host::events()) {
        switch (e.kind) {
            case host::Event::Kind::print:
                std::fputs(e.text.c_str(), stdout);
                break;
            case host::Event::Kind::eval:
                std::printf("[eval %s]\n", e.text.c_str());
                break;
            case host::Event::Kind::warning:
                std::printf("[warning %s: %s]\n", e.id.c_str(), e.text.c_str());
                break;
            case host::Event::Kind::error:
                std::printf("[error %s: %s]\n", e.id.c_str(), e.text.c_str());
                break;
        }
    }
}

// The call warned that the projections broke down numerically.
bool brokeDown() {
    for (const host::Event& e : host::events())
        if (e.kind == host::Event::Kind::warning && e.id == "kelvara:nonFinite" &&
            e.text.find("the projections broke down numerically.") != std::string::npos)
            return true;
    return false;
}

bool writeBytes(const std::string& path, const std::vector<double>& values) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const std::size_t written =
        values.empty() ? 0 : std::fwrite(values.data(), sizeof(double), values.size(), file);
    return std::fclose(file) == 0 && written == values.size();
}

// Prints output k's shape; false when the module left it unset.
bool reportShape(const mxArray* out, std::size_t k) {
    if (out == nullptr) {
        std::printf("-> output %zu missing\n", k + 1);
        return false;
    }
    const std::vector<std::size_t> dims = host::dimsOf(out);
    std::printf("-> output %zu: %zux%zu\n", k + 1, dims[0], dims[1]);
    return true;
}

// The outputs of each fixture on the first kernel path run, which every other
// path must reproduce bit for bit.
std::map<std::string, std::vector<std::vector<double>>> firstPathOutputs;

// Runs one fixture; false when it did not end as expected. `path` names the
// kernel path when the module lets us choose it, and is empty otherwise.
bool runFixture(host::MexEntry entry, const Fixture& f, const std::string& path,
                const std::string& outDir) {
    host::reset();
    const std::vector<const mxArray*> inputs = makeInputs(f);
    if (f.twist == Twist::interruptAtFirstRefresh) host::interruptAtEval(1);

    const std::string label = path.empty() ? f.name : std::string(f.name) + "." + path;
    std::printf("== %s\n", label.c_str());
    const host::CallOutcome outcome = host::callModule(entry, f.nlhs, inputs);
    printEvents();

    // A call that ends early leaves its working storage to the host; one that
    // returns releases all of it itself.
    bool ok =
        host::heldAllocations() == 0 && host::badFrees() == 0 && host::freesWhileUnwinding() == 0;
    if (outcome.errored) {
        std::printf("-> error %s\n", outcome.errorId.c_str());
        ok = ok && f.expect == Expect::error && outcome.errorId.rfind("kelvara:", 0) == 0;
    } else if (outcome.interrupted) {
        std::printf("-> interrupted\n");
        ok = ok && f.expect == Expect::interrupt;
    } else {
        const bool resultsDue = f.expect == Expect::results || f.expect == Expect::brokenDown;
        ok = ok && resultsDue && outcome.leakedAllocations == 0;
        ok = ok && brokeDown() == (f.expect == Expect::brokenDown);
        std::vector<std::vector<double>> values;
        for (std::size_t k = 0; k < outcome.outputs.size(); ++k) {
            const mxArray* out = outcome.outputs[k];
            if (!reportShape(out, k)) {
                ok = false;
                continue;
            }
            if (host::classOf(out) == host::ClassId::structClass) {
                // Every field but the time, which varies from run to run.
                for (const std::string& name : host::fieldNamesOf(out)) {
                    const mxArray* v = host::fieldOf(out, name);
                    if (name == "seconds" || v == nullptr) continue;
                    if (host::classOf(v) == host::ClassId::charClass) {
                        std::printf("   %s: %s\n", name.c_str(), host::textOf(v).c_str());
                    } else {
                        const std::vector<double> x = host::valuesOf(v);
                        std::uint64_t bits = 0;
                        if (!x.empty()) std::memcpy(&bits, x.data(), sizeof bits);
                        // The bits alone: the report must not depend on the locale.
                        std::printf("   %s: %016llx\n", name.c_str(),
                                    static_cast<unsigned long long>(bits));
                    }
                }
            }
            values.push_back(host::valuesOf(out));
            const std::string file = outDir + "/" + label + ".out" + std::to_string(k + 1);
            if (!writeBytes(file, values.back())) {
                std::printf("-> cannot write %s\n", file.c_str());
                ok = false;
            }
        }
        // Compared as bytes, so that NaN payloads and signed zeros count too.
        const auto& first = firstPathOutputs.emplace(f.name, values).first->second;
        bool same = first.size() == values.size();
        for (std::size_t k = 0; same && k < values.size(); ++k)
            same = first[k].size() == values[k].size() &&
                   (values[k].empty() || std::memcmp(first[k].data(), values[k].data(),
                                                     values[k].size() * sizeof(double)) == 0);
        if (!same) {
            std::printf("-> outputs differ from the first kernel path's\n");
            ok = false;
        }
    }
    std::printf("-> storage held %zu, reclaimed by the host %zu, bad frees %zu%s\n",
                host::heldAllocations(), outcome.leakedAllocations, host::badFrees(),
                ok ? "" : "  UNEXPECTED");
    host::reset();
    return ok;
}

// ---- kelvara_core's fixtures ---------------------------------------------------------

mxArray* randomMatrix(std::size_t rows, std::size_t cols, std::uint64_t seed) {
    Random rng{seed};
    std::vector<double> values(rows * cols);
    for (double& v : values) v = rng.uniform() * 4.0;
    return host::createMatrix(rows, cols, values);
}

// k(A, B) = A*B', summed in feature order: the user's kernel of the fixtures.
mxArray* linearBlock(const std::vector<const mxArray*>& in) {
    const std::vector<double> a = host::valuesOf(in[0]), b = host::valuesOf(in[1]);
    const std::size_t m = host::dimsOf(in[0])[0], n = host::dimsOf(in[1])[0];
    const std::size_t d = host::dimsOf(in[0])[1];
    std::vector<double> k(m * n);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (std::size_t f = 0; f < d; ++f) s = s + a[i + f * m] * b[j + f * n];
            k[i + j * m] = s;
        }
    return host::createMatrix(m, n, k);
}

mxArray* failingKernel(const std::vector<const mxArray*>&) {
    throw host::HostError("user:kernel", "the user's kernel failed");
}

struct CoreFixture {
    const char* name;
    std::function<std::vector<const mxArray*>()> inputs;
    int nlhs;
    const char* error;  // the identifier expected, or null for results
};

std::vector<const mxArray*> factorCall(mxArray* kernel, double sigma, double degree, double rank,
                                       double threads) {
    auto orEmpty = [](double v) {
        return std::isnan(v) ? host::createMatrix(0, 0, {}) : host::createScalar(v);
    };
    return {host::createString("factor"),
            randomMatrix(90, 4, 41),
            kernel,
            orEmpty(sigma),
            host::createScalar(degree),
            host::createScalar(1),
            orEmpty(rank),
            host::createMatrix(0, 0, {}),
            host::createScalar(threads),
            host::createString("factor")};
}

// A fit of 60 points in three classes, its options left to the data, on
// `threads` threads.
std::vector<const mxArray*> fitCall(mxArray* kernel, double threads) {
    const char* names[] = {"Gamma", "Thresh",      "MaxIters", "Display", "Standardize", "Kernel",
                           "Sigma", "Degree",      "Offset",   "Rank",    "Tol",         "Count",
                           "Seed",  "Percentiles", "Bounds",   "Pairs",   "Threads"};
    mxArray* values[] = {host::createString("auto"),   host::createScalar(1e-2),
                         host::createMatrix(0, 0, {}), host::createString("off"),
                         host::createString("auto"),   kernel,
                         host::createMatrix(0, 0, {}), host::createScalar(2),
                         host::createScalar(1),        host::createMatrix(0, 0, {}),
                         host::createMatrix(0, 0, {}), host::createMatrix(0, 0, {}),
                         host::createScalar(1),        host::createMatrix(1, 2, {5, 95}),
                         host::createMatrix(0, 0, {}), host::createMatrix(0, 0, {}),
                         host::createScalar(threads)};
    const std::size_t count = sizeof names / sizeof names[0];
    mxArray* options = host::createStruct(std::vector<std::string>(names, names + count));
    for (std::size_t k = 0; k < count; ++k) host::setField(options, names[k], values[k]);
    std::vector<double> classes;
    for (int k = 0; k < 60; ++k) classes.push_back(k % 3);
    return {host::createString("fit"), randomMatrix(60, 4, 42), host::createMatrix(60, 1, classes),
            options, host::createString("fit")};
}

std::vector<CoreFixture> coreFixtures() {
    const double none = NAN;
    auto text = [](const char* s) { return host::createString(s); };
    auto number = [](double v) { return host::createScalar(v); };
    return {
        {"distances",
         [=] {
             return std::vector<const mxArray*>{text("distances"), randomMatrix(40, 5, 31),
                                                randomMatrix(30, 5, 32), number(0),
                                                text("distance")};
         },
         1, nullptr},
        {"nearest",
         [=] {
             return std::vector<const mxArray*>{text("nearest"),
                                                randomMatrix(300, 6, 33),
                                                randomMatrix(50, 6, 34),
                                                number(4),
                                                host::createMatrix(0, 0, {}),
                                                host::createMatrix(0, 0, {}),
                                                number(3),
                                                text("knnsearch")};
         },
         2, nullptr},
        {"nearest_among_excluding",
         [=] {
             std::vector<double> among, exclude;
             for (int k = 1; k <= 60; k += 2) among.push_back(k);
             for (int k = 0; k < 60; ++k) exclude.push_back(k % 5 == 0 ? 0 : 1 + k % 30);
             return std::vector<const mxArray*>{text("nearest"),
                                                randomMatrix(60, 3, 35),
                                                randomMatrix(60, 3, 35),
                                                number(3),
                                                host::createMatrix(60, 1, exclude),
                                                host::createMatrix(1, 30, among),
                                                number(2),
                                                text("knn")};
         },
         2, nullptr},
        {"scaling",
         [=] {
             return std::vector<const mxArray*>{text("scaling"), randomMatrix(25, 7, 36), number(1),
                                                text("fit")};
         },
         2, nullptr},
        {"factor_rbf", [=] { return factorCall(text("rbf"), none, 2, 30, 0); }, 7, nullptr},
        {"factor_rbf_sigma", [=] { return factorCall(text("rbf"), 0.75, 2, none, 2); }, 7, nullptr},
        {"factor_poly", [=] { return factorCall(text("poly"), none, 3, 12, 4); }, 7, nullptr},
        {"factor_user",
         [=] { return factorCall(host::createFunctionHandle(linearBlock), none, 2, 4, 1); }, 7,
         nullptr},
        {"factor_user_error",
         [=] { return factorCall(host::createFunctionHandle(failingKernel), none, 2, 4, 1); }, 1,
         "user:kernel"},
        {"pairs_bounds",
         [=] {
             std::vector<double> table;
             for (int k = 0; k < 40; ++k) table.push_back(1 + k % 20);
             for (int k = 0; k < 40; ++k) table.push_back(1 + (k * 7 + 3) % 20);
             for (int k = 0; k < 40; ++k) table.push_back(k % 3 == 0 ? 1 : -1);
             for (int k = 0; k < 40; ++k) table.push_back(k % 4 == 0 ? 2.5 : NAN);
             for (int k = 0; k < 40; ++k)
                 if (table[k] == table[40 + k]) table[40 + k] = 1 + table[k];
             return std::vector<const mxArray*>{text("bounds"),
                                                host::createMatrix(40, 4, table),
                                                randomMatrix(21, 5, 38),
                                                host::createMatrix(1, 2, {5, 95}),
                                                host::createMatrix(0, 0, {}),
                                                number(0),
                                                text("fit")};
         },
         2, nullptr},
        {"pairs",
         [=] {
             std::vector<double> classes;
             for (int k = 0; k < 30; ++k) classes.push_back(k % 7 == 0 ? NAN : k % 3);
             return std::vector<const mxArray*>{text("pairs"),
                                                host::createMatrix(30, 1, classes),
                                                randomMatrix(30, 4, 39),
                                                host::createMatrix(0, 0, {}),
                                                number(50),
                                                number(11),
                                                number(2),
                                                text("fit")};
         },
         1, nullptr},
        {"fit", [=] { return fitCall(text("rbf"), 0); }, 1, nullptr},
        {"fit_user", [=] { return fitCall(host::createFunctionHandle(linearBlock), 2); }, 1,
         nullptr},
        {"complex_points",
         [=] {
             return std::vector<const mxArray*>{
                 text("distances"), host::createArray(host::ClassId::doubleClass, {2, 2}, true),
                 randomMatrix(2, 2, 37), number(1), text("distance")};
         },
         1, "kelvara:badInput"},
        {"overflowing_scale",
         [=] {
             return std::vector<const mxArray*>{
                 text("checkScale"), host::createMatrix(2, 1, {1e300, -1e300}), text("fit")};
         },
         0, "kelvara:badScale"},
    };
}

// An output's text, or its values' bytes in `file`; a struct's fields each in
// a file of its own (file.field), but for the run's time, which no two runs share.
bool reportValue(const mxArray* value, const std::string& file) {
    if (host::classOf(value) == host::ClassId::charClass) {
        std::printf("   '%s'\n", host::textOf(value).c_str());
        return true;
    }
    if (host::classOf(value) == host::ClassId::structClass) {
        bool ok = true;
        for (const std::string& name : host::fieldNamesOf(value)) {
            if (name == "seconds") continue;
            const mxArray* part = host::fieldOf(value, name);
            const std::vector<std::size_t> dims = host::dimsOf(part);
            std::printf("   .%s: %zux%zu\n", name.c_str(), dims[0], dims[1]);
            ok = reportValue(part, file + "." + name) && ok;
        }
        return ok;
    }
    if (writeBytes(file, host::valuesOf(value))) return true;
    std::printf("-> cannot write %s\n", file.c_str());
    return false;
}

bool runCoreFixture(host::MexEntry entry, const CoreFixture& f, const std::string& outDir) {
    host::reset();
    std::printf("== %s\n", f.name);
    const host::CallOutcome outcome = host::callModule(entry, f.nlhs, f.inputs());
    printEvents();
    bool ok = host::heldAllocations() == 0 && host::badFrees() == 0;
    if (outcome.errored) {
        std::printf("-> error %s: %s\n", outcome.errorId.c_str(), outcome.errorMessage.c_str());
        ok = ok && f.error != nullptr && outcome.errorId == f.error;
    } else {
        ok = ok && f.error == nullptr && !outcome.interrupted;
        for (std::size_t k = 0; k < outcome.outputs.size() && f.nlhs > 0; ++k) {
            const mxArray* out = outcome.outputs[k];
            if (!reportShape(out, k)) {
                ok = false;
                continue;
            }
            const std::string file = outDir + "/" + f.name + ".out" + std::to_string(k + 1);
            ok = reportValue(out, file) && ok;
        }
    }
    std::printf("-> %s\n", ok ? "as expected" : "UNEXPECTED");
    host::reset();
    return ok;
}

int runCoreFixtures(const char* modulePath, const char* outDir) {
    const Module module = loadModule(modulePath);
    if (module.entry == nullptr) return 2;
    int failed = 0;
    for (const CoreFixture& f : coreFixtures())
        if (!runCoreFixture(module.entry, f, outDir)) ++failed;
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

// ---- The fit cases through kelvara_core ----

// The cases' own kernel, k(a, b) = the sum over the features in their order
// of min(a_f, b_f), as the user's function handle.
mxArray* intersectionBlock(const std::vector<const mxArray*>& in) {
    const std::vector<double> a = host::valuesOf(in[0]), b = host::valuesOf(in[1]);
    const std::size_t m = host::dimsOf(in[0])[0], n = host::dimsOf(in[1])[0];
    const std::size_t d = host::dimsOf(in[0])[1];
    std::vector<double> k(m * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < m; ++i) {
            double s = 0.0;
            for (std::size_t f = 0; f < d; ++f) s += std::fmin(a[i + f * m], b[j + f * n]);
            k[i + j * m] = s;
        }
    return host::createMatrix(m, n, k);
}

mxArray* emptyMatrix() {
    return host::createMatrix(0, 0, {});
}

// The case's kernel as kelvara_fit was given it: a name or the function handle.
mxArray* caseKernel(const kelvara::cases::Case& c) {
    const auto given = c.options.find("Kernel");
    if (given == c.options.end()) return host::createString("linear");
    return given->second == "intersection" ? host::createFunctionHandle(intersectionBlock)
                                           : host::createString(given->second.c_str());
}

// A case's options as kelvara_fit hands them to the core: the defaults,
// 'auto' and [] where the case leaves them to the data, and the case's own.
mxArray* caseOptions(const kelvara::cases::Case& c, const std::string& folder, double threads) {
    const std::vector<std::string> names = {
        "Gamma", "Thresh",      "MaxIters", "Display", "Standardize", "Kernel",
        "Sigma", "Degree",      "Offset",   "Rank",    "Tol",         "Count",
        "Seed",  "Percentiles", "Bounds",   "Pairs",   "Threads"};
    std::map<std::string, mxArray*> values = {{"Gamma", host::createString("auto")},
                                              {"Thresh", host::createScalar(1e-2)},
                                              {"MaxIters", emptyMatrix()},
                                              {"Display", host::createString("off")},
                                              {"Standardize", host::createString("auto")},
                                              {"Kernel", host::createString("linear")},
                                              {"Sigma", emptyMatrix()},
                                              {"Degree", host::createScalar(2)},
                                              {"Offset", host::createScalar(1)},
                                              {"Rank", emptyMatrix()},
                                              {"Tol", emptyMatrix()},
                                              {"Count", emptyMatrix()},
                                              {"Seed", host::createScalar(1)},
                                              {"Percentiles", host::createMatrix(1, 2, {5, 95})},
                                              {"Bounds", emptyMatrix()},
                                              {"Pairs", emptyMatrix()},
                                              {"Threads", host::createScalar(threads)}};
    for (const auto& [name, value] : c.options) {
        mxArray* given = nullptr;
        if (name == "Standardize") {
            given = host::createScalar(value == "true" ? 1 : 0);
        } else if (name == "Kernel") {
            given = caseKernel(c);
        } else if (name == "Bounds") {
            const std::size_t comma = value.find(',');
            given = host::createMatrix(1, 2,
                                       {std::strtod(value.substr(0, comma).c_str(), nullptr),
                                        std::strtod(value.substr(comma + 1).c_str(), nullptr)});
        } else if (name == "Pairs") {
            const std::vector<double> pairs = kelvara::cases::readPairs(folder + "/" + value);
            given = host::createMatrix(pairs.size() / 3, 3, pairs);
        } else {
            given = host::createScalar(std::strtod(value.c_str(), nullptr));
        }
        host::destroyArray(values[name]);
        values[name] = given;
    }
    mxArray* options = host::createStruct(names);
    for (const std::string& name : names) host::setField(options, name.c_str(), values[name]);
    return options;
}

// A number option of the case, or its default.
double caseNumber(const kelvara::cases::Case& c, const char* name, double otherwise) {
    const auto given = c.options.find(name);
    return given == c.options.end() ? otherwise : std::strtod(given->second.c_str(), nullptr);
}

// What kelvara_point_map hands 'transform': the model's parts and its kernel.
mxArray* pointMap(const mxArray* model, const kelvara::cases::Case& c) {
    const mxArray* factor = host::fieldOf(model, "factor");
    const std::vector<double> G = host::valuesOf(host::fieldOf(factor, "G"));
    const std::vector<double> pivots = host::valuesOf(host::fieldOf(factor, "pivots"));
    const std::size_t n = host::dimsOf(host::fieldOf(factor, "G"))[0], r = pivots.size();
    std::vector<double> L(r * r);
    for (std::size_t j = 0; j < r; ++j)
        for (std::size_t a = 0; a < r; ++a)
            L[a + j * r] = G[static_cast<std::size_t>(pivots[a]) - 1 + j * n];
    auto copy = [](const mxArray* value) {
        const std::vector<std::size_t> dims = host::dimsOf(value);
        return host::createMatrix(dims[0], dims[1], host::valuesOf(value));
    };
    const mxArray* sigma = host::fieldOf(factor, "sigma");
    mxArray* map = host::createStruct({"center", "scale", "kernel", "sigma", "degree", "offset",
                                       "kernelCenter", "points", "pivotRows", "B"});
    host::setField(map, "center", copy(host::fieldOf(model, "center")));
    host::setField(map, "scale", copy(host::fieldOf(model, "scale")));
    host::setField(map, "kernel", caseKernel(c));
    host::setField(map, "sigma", copy(sigma));
    host::setField(map, "degree", host::createScalar(caseNumber(c, "Degree", 2)));
    host::setField(map, "offset", host::createScalar(caseNumber(c, "Offset", 1)));
    host::setField(map, "kernelCenter", copy(host::fieldOf(factor, "center")));
    host::setField(map, "points", copy(host::fieldOf(factor, "points")));
    host::setField(map, "pivotRows", host::createMatrix(r, r, L));
    host::setField(map, "B", copy(host::fieldOf(model, "B")));
    return map;
}

bool runCase(host::MexEntry entry, const kelvara::cases::Case& c, const std::string& folder,
             const std::string& dataDir, const std::string& outDir, double threads) {
    host::reset();
    const kelvara::cases::Data data =
        kelvara::cases::takeRows(kelvara::cases::readSet(dataDir, c.set), c.rows);
    const bool own = c.options.count("Pairs") > 0;
    std::vector<double> classes;
    for (double label : data.y) classes.push_back(label + 1);
    mxArray* options = caseOptions(c, folder, threads);
    const host::CallOutcome fitted =
        host::callModule(entry, 1,
                         {host::createString("fit"), host::createMatrix(data.n, data.d, data.X),
                          own ? emptyMatrix() : host::createMatrix(data.n, 1, classes), options,
                          host::createString("fit")});
    if (fitted.errored) {
        std::printf("%s: %s %s\n", c.name.c_str(), fitted.errorId.c_str(),
                    fitted.errorMessage.c_str());
        return false;
    }
    const mxArray* model = fitted.outputs[0];
    const host::CallOutcome mapped =
        host::callModule(entry, 1,
                         {host::createString("transform"), pointMap(model, c),
                          host::createMatrix(data.n, data.d, data.X), host::createScalar(threads),
                          host::createString("off"), host::createString("transform")});
    if (mapped.errored) {
        std::printf("%s: %s %s\n", c.name.c_str(), mapped.errorId.c_str(),
                    mapped.errorMessage.c_str());
        return false;
    }
    const mxArray* decided = host::fieldOf(model, "options");
    const mxArray* factor = host::fieldOf(model, "factor");
    auto values = [](const mxArray* value) { return host::valuesOf(value); };
    const std::map<std::string, std::vector<double>> outputs = {
        {"choices",
         {values(host::fieldOf(decided, "Gamma"))[0],
          values(host::fieldOf(decided, "Standardize"))[0],
          values(host::fieldOf(decided, "MaxIters"))[0]}},
        {"center", values(host::fieldOf(model, "center"))},
        {"scale", values(host::fieldOf(model, "scale"))},
        {"pivots", values(host::fieldOf(factor, "pivots"))},
        {"G", values(host::fieldOf(factor, "G"))},
        {"constraints", values(host::fieldOf(model, "constraints"))},
        {"bounds", values(host::fieldOf(model, "bounds"))},
        {"B", values(host::fieldOf(model, "B"))},
        {"Z", values(host::fieldOf(model, "Z"))},
        {"projections", values(host::fieldOf(host::fieldOf(model, "info"), "projections"))},
        {"transform", values(mapped.outputs[0])},
    };
    for (const auto& [name, output] : outputs)
        kelvara::cases::write(outDir + "/" + c.name + "." + name + ".bin", output);
    host::reset();
    return true;
}

int runCases(const char* modulePath, const std::string& casesPath, const std::string& dataDir,
             const std::string& outDir, double threads) {
    const Module module = loadModule(modulePath);
    if (module.entry == nullptr) return 2;
    bool ok = true;
    for (const kelvara::cases::Case& c : kelvara::cases::readCases(casesPath))
        ok = runCase(module.entry, c, kelvara::cases::folderOf(casesPath), dataDir, outDir,
                     threads) &&
             ok;
    std::fflush(stdout);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The report must carry the module's text byte for byte: no "\n" to "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc == 4 && std::strcmp(argv[1], "--core") == 0) return runCoreFixtures(argv[2], argv[3]);
    if (argc == 7 && std::strcmp(argv[1], "--cases") == 0)
        return runCases(argv[2], argv[3], argv[4], argv[5], std::strtod(argv[6], nullptr));
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE OUTDIR [NUMERIC_LOCALE]\n", argv[0]);
        return 2;
    }
    if (argc == 4 && std::setlocale(LC_NUMERIC, argv[3]) == nullptr) {
        std::fprintf(stderr, "the C runtime has no locale %s\n", argv[3]);
        return 2;
    }
    const Module module = loadModule(argv[1]);
    if (module.entry == nullptr) return 2;
    int failed = 0;
    if (module.pathName == nullptr || module.selectPath == nullptr) {
        for (const Fixture& f : kFixtures)
            if (!runFixture(module.entry, f, std::string(), argv[2])) ++failed;
    } else {
        for (int k = 0; module.pathName(k) != nullptr; ++k) {
            if (!module.selectPath(k)) continue;  // this processor lacks it
            for (const Fixture& f : kFixtures)
                if (!runFixture(module.entry, f, module.pathName(k), argv[2])) ++failed;
        }
    }
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
