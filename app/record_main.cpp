// voltwing-record: the saver on a simulated PC, in virtual time, writing what a
// person would see and hear.
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "logic/saver.hpp"
#include "platform/media/output_file.hpp"
#include "platform/sim/options.hpp"
#include "platform/sim/sim_platform.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vw::RecorderCommand cmd = vw::parseRecorderArguments(args);
  if (!cmd.error.empty()) {
    std::fprintf(stderr, "voltwing-record: %s\n", cmd.error.c_str());
    return 64;
  }
  if (cmd.help) {
    std::fputs(vw::recorderUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (cmd.version) {
    std::printf("voltwing-record %s\n", VOLTWING_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // A closed pipe on the log is an error to report, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  // Ended from outside, the run leaves no unfinished file behind.
  vw::removePartialFilesOnSignal();

  vw::SimPlatform machine(std::move(cmd.options));
  if (!machine.prepare()) {
    for (const auto& e : machine.errors()) std::fprintf(stderr, "voltwing-record: %s\n", e.c_str());
    return 1;
  }
  const int status = vw::runSaver(machine, machine);
  if (!machine.finish()) {
    for (const auto& e : machine.errors()) std::fprintf(stderr, "voltwing-record: %s\n", e.c_str());
    return 1;
  }
  return status;
}
