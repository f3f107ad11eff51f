// ovra-ep: meters real audio files (or a generated test signal) through the
// library exactly as a phone's audio path does, and keeps a day's history.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "errors.h"

int main(int argc, char** argv) {
    using namespace ovra::tool;
    try {
        CLI::App app{"ovra-ep: how much of a day's sound dose a listener takes in, metered as a phone does"};
        app.set_version_flag("--version", "ovra-ep " OVRA_EP_VERSION);
        app.require_subcommand(1);
        const std::vector<Command> commands = {add_meter_command(app), add_scan_command(app), add_demo_command(app),
                                               add_history_command(app), add_status_command(app), add_listen_command(app),
                                               add_devices_command(app)};
        const auto known = [&](const char* word) {
            for (const Command& c : commands) {
                if (c.app->get_name() == word) return true;
            }
            return false;
        };
        if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
            std::string names;
            for (const Command& c : commands) names += (names.empty() ? "" : ", ") + c.app->get_name();
            std::fprintf(stderr, "ovra-ep: '%s' is no subcommand; the subcommands are %s\n", argv[1], names.c_str());
            std::fprintf(stderr, "Run with --help for more information.\n");
            return 2;
        }
        try {
            app.parse(argc, argv);
        } catch (const CLI::Success& e) {
            return app.exit(e);
        } catch (const CLI::ParseError& e) {
            std::fprintf(stderr, "ovra-ep: %s\n", e.what());
            std::fprintf(stderr, "Run with --help for more information.\n");
            return 2;
        }
        for (const Command& c : commands) {
            if (c.app->parsed()) return c.run();
        }
        return 2;
    } catch (const InputError& e) {
        std::fprintf(stderr, "ovra-ep: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ovra-ep: %s\n", e.what());
        return 1;
    }
}
