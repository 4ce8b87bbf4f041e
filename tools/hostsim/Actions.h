// The --do actions, run on a thread of their own: they drive the program's
// window like a user and wait for what it shows and sends.
#pragma once

#include "Session.h"

namespace hostsim {

void RunActions(Session& session);

}  // namespace hostsim
