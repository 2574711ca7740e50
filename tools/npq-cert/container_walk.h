// Reading a provider's containers and the certificates of their keys, for the commands that show
// or copy them.
#pragma once

#include <string>
#include <vector>

#include "tools/npq-cert/handles.h"

namespace npqcert {

// The names PP_ENUMCONTAINERS gives for context, all gathered before any container is opened.
// Returns 0 or the provider's status.
HRESULT ContainerNames(HCRYPTPROV context, std::vector<std::string>* names);

// The certificate stored with key (KP_CERTIFICATE); empty when it has none.
CertificateHandle KeyCertificate(HCRYPTKEY key);

}  // namespace npqcert
