// boardsim: boots the kernel on the simulated board and runs the built-in
// demo or a scenario file.
//
// Exit status: 0 the run finished; 1 the run failed (the simulated hardware
// saw a fault, or a `sync strict` reached its limit); 2 the command line or
// the scenario is wrong (nothing more is run); 3 an internal error (out of
// memory, a fault of the tool itself).
#include "tools/boardsim/boardsim.h"
#include "tools/boardsim/options.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include <sys/stat.h>

namespace {

const char* const kUsage = "usage: boardsim [--verbose] [--scenario FILE] [--vcd FILE] [--trace-registers]\n"
                           "       boardsim --commands | --help\n"
                           "  with no scenario, runs the built-in demo\n";

void listCommands()
{
    // Commands of the two ports share one usage line.
    std::string last;
    for (const auto& spec : boardsim::commands()) {
        // Only the previous usage is compared, so equal lines merge only where their commands are
        // adjacent in commands().
        if (spec.usage != last)
            std::printf("  %s\n", spec.usage.c_str());
        last = spec.usage;
    }
}

int usageError(const std::string& text)
{
    std::fprintf(stderr, "boardsim: %s\n%s", text.c_str(), kUsage);
    return 2;
}

// The scenario file, checked before anything runs.
bool openScenario(const char* path, std::ifstream& in)
{
    struct stat info {};
    if (::stat(path, &info) != 0) {
        std::fprintf(stderr, "boardsim: cannot read scenario '%s': %s\n", path, std::strerror(errno));
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "boardsim: scenario '%s' is a directory\n", path);
        return false;
    }
    in.open(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "boardsim: cannot read scenario '%s': %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

int run(const char* scenarioFile, bool verbose)
{
    std::ifstream file;
    std::istringstream demo(boardsim::kDemoScenario);
    std::istream* in = &demo;
    std::string origin = "demo";
    if (scenarioFile != nullptr) {
        if (!openScenario(scenarioFile, file))
            return 2;
        origin = scenarioFile;
        struct stat info {};
        if (::stat(scenarioFile, &info) == 0 && S_ISREG(info.st_mode)) {
            // A file can be read twice: its lines' form and command names
            // are checked before the board boots.
            boardsim::checkScenario(file, origin);
            file.clear();
            file.seekg(0);
        }
        in = &file;
    }
    auto started = std::chrono::steady_clock::now();
    boardsim::Tool tool(verbose);
    int status = 0;
    try {
        boardsim::runScenario(tool, *in, origin);
    } catch (const boardsim::RunFailure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "boardsim: %s\n", failure.what());
        status = 1;
    }
    tool.printSummary();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("  wall time %.2f s\n", wall);
    std::fflush(stdout);
    if (!tool.board().board().faults().empty()) {
        std::fprintf(stderr, "boardsim: the simulated hardware saw %zu fault%s (listed in the summary)\n",
                     tool.board().board().faults().all().size(), tool.board().board().faults().all().size() == 1 ? "" : "s");
        status = 1;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    bool verbose = false;
    const char* scenarioFile = nullptr;
    boardsim::Options& options = boardsim::options();
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // The value after an option; none when the line ends there or an
        // option follows (write ./--name for a file of that name).
        auto value = [&]() -> const char* {
            if (i + 1 >= argc || argv[i + 1][0] == '\0' || argv[i + 1][0] == '-')
                return nullptr;
            return argv[++i];
        };
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::printf("%s", kUsage);
            return 0;
        } else if (std::strcmp(arg, "--verbose") == 0 || std::strcmp(arg, "-v") == 0) {
            verbose = true;
        } else if (std::strcmp(arg, "--commands") == 0) {
            listCommands();
            return 0;
        } else if (std::strcmp(arg, "--scenario") == 0) {
            if (scenarioFile != nullptr)
                return usageError("--scenario given twice");
            scenarioFile = value();
            if (scenarioFile == nullptr)
                return usageError("--scenario needs a FILE");
        } else if (std::strcmp(arg, "--vcd") == 0) {
            if (!options.vcdPath.empty())
                return usageError("--vcd given twice");
            const char* path = value();
            if (path == nullptr)
                return usageError("--vcd needs a FILE");
            options.vcdPath = path;
        } else if (std::strcmp(arg, "--trace-registers") == 0) {
            options.traceRegisters = true;
        } else if (arg[0] == '-') {
            return usageError(std::string("unknown option '") + boardsim::shown(arg) + "'");
        } else {
            return usageError(std::string("unexpected argument '") + boardsim::shown(arg) +
                              "' (a scenario is given with --scenario FILE)");
        }
    }

    try {
        return run(scenarioFile, verbose);
    } catch (const boardsim::ScenarioError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "boardsim: %s\n", error.what());
        return 2;
    } catch (const boardsim::RunFailure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "boardsim: %s\n", failure.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "boardsim: out of memory\n");
        return 3;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "boardsim: internal error: %s\n", error.what());
        return 3;
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "boardsim: internal error\n");
        return 3;
    }
}
