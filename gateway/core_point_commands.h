// kelvara_core's commands on a fitted model's points: their map into the
// learnt space, the linear kernel's metric, the learnt distances, the nearest
// training points and the neighbours' vote (gateway/core_point_commands.cpp).
#pragma once

#include "gateway/core_call.h"

namespace kelvara::core {

using CommandRun = bool (*)(const Call& call, Outcome& outcome);

// The command of that name among these ('transform', 'metric',
// 'mappedDistances', 'mappedNearest', 'classify', 'vote'), or null.
CommandRun pointCommand(const char* name);

}  // namespace kelvara::core
