// The core as a display module sees it: the signal state is the saver's, so
// these calls go to the host that loaded the module.
#include "platform/core/module_host.hpp"
#include "platform/core/process.hpp"

namespace vw::core {

namespace {
ModuleHost host{};
}  // namespace

void useHost(const ModuleHost& h) { host = h; }

int endSignal() { return host.endSignal ? host.endSignal() : 0; }
int signalWakeFd() { return host.signalWakeFd ? host.signalWakeFd() : -1; }
void takeSignalWakes() {
  if (host.takeSignalWakes) host.takeSignalWakes();
}

}  // namespace vw::core
