#pragma once

#include <ostream>

#include "scenario.h"
#include "world.h"

namespace parvo::scenario {

// Plays a scenario in `world`, writing the transcript, and ends with its summary.
void Play(const Scenario& scenario, World& world);

}  // namespace parvo::scenario
