// boardsim: boots the kernel on the simulated board and runs the built-in
// demo or a scenario file.
#include "tools/boardsim/boardsim.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

void usage()
{
    std::printf("usage: boardsim [--verbose] [--scenario FILE] [--commands]\n"
                "  with no scenario, runs the built-in demo\n");
}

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

} // namespace

int main(int argc, char** argv)
{
    bool verbose = false;
    const char* scenarioFile = nullptr;
    // A --scenario without a file name after it fails the i + 1 test and falls through to the
    // usage text with status 2. Only --help gets status 0 there.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(argv[i], "--scenario") == 0 && i + 1 < argc) {
            scenarioFile = argv[++i];
        } else if (std::strcmp(argv[i], "--commands") == 0) {
            listCommands();
            return 0;
        } else {
            usage();
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }

    std::string text = boardsim::kDemoScenario;
    std::string origin = "demo";
    if (scenarioFile != nullptr) {
        std::ifstream in(scenarioFile);
        if (!in) {
            std::fprintf(stderr, "boardsim: cannot read scenario '%s'\n", scenarioFile);
            return 2;
        }
        std::stringstream content;
        content << in.rdbuf();
        text = content.str();
        origin = scenarioFile;
    }

    // The time covers building the Tool, the run and the summary; a steady clock keeps it free of
    // system clock changes.
    auto started = std::chrono::steady_clock::now();
    try {
        boardsim::Tool tool(verbose);
        boardsim::runScenario(tool, text, origin);
        tool.printSummary();
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("  wall time %.2f s\n", wall);
        // The exit status lets scripts tell results apart: 0 for a run without board faults, 1 for
        // one with faults, 2 for bad arguments or a scenario error.
        return tool.board().board().faults().empty() ? 0 : 1;
    } catch (const boardsim::ScenarioError& error) {
        // Flushing first keeps buffered output ahead of the error message when both streams go to
        // the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "boardsim: %s\n", error.what());
        return 2;
    }
}
