// The subcommands, each in a file of its own: each adds itself to the app and
// returns what runs it once the command line is parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace ovra::tool {

struct Command {
    CLI::App* app;
    std::function<int()> run;
};

Command add_meter_command(CLI::App& app);
Command add_demo_command(CLI::App& app);
Command add_history_command(CLI::App& app);
Command add_scan_command(CLI::App& app);
Command add_status_command(CLI::App& app);
Command add_listen_command(CLI::App& app);
Command add_devices_command(CLI::App& app);

}  // namespace ovra::tool
