// The services of the process that loaded the module (the PIN dialog), as its host last set them.
#pragma once

#include "providers/provider_host.h"

namespace npq::pkcs11 {

// Keeps the host's table; NULL, or a table of another version or too small, means none.
void SetTokenHost(const NPQ_PROVIDER_HOST* host);
// The table kept, or null: then nothing may be asked of the person (as for a silent context).
const NPQ_PROVIDER_HOST* TokenHost();

}  // namespace npq::pkcs11
