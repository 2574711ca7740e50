// The provider entries shared by the software providers; each module supplies its Algorithm.
#pragma once

#include "providers/provider_interface.h"
#include "providers/soft/soft_algorithm.h"

namespace npq::soft {

// The table of a module whose contexts all use algorithm (static storage, lives forever).
const NPQ_PROVIDER_FUNCTIONS* SoftProviderFunctions(const Algorithm* algorithm);

}  // namespace npq::soft
