#pragma once
// The host of the running process: built once by the entry and passed down.

#include "updater/entry/host.h"

namespace updater {

// The running system's platform, executable and agent home (what the
// system cannot tell is kept as the error), the settings file where the
// environment and the platform put it, the steady clock and real
// sleeps, system commands from the system folder, and the real actions of
// the agent, the files and the rights. Never fails.
Host real_host();

}  // namespace updater
