// The token subcommands of npq-cert: PKCS#11 tokens as the token provider sees them.
#pragma once

#include <string>
#include <vector>

namespace npqcert {

// "npq-cert token SUBCOMMAND ...": hands the subcommand to its own file; 2 for an unknown one.
int CommandToken(const std::vector<std::string>& arguments);
// "npq-cert token list": each token with its slot, their flags in words, and each container's URI
// with its certificate's subject. Reads public objects only: no PIN.
int CommandTokenList();
// "npq-cert token sync": the RSA certificate of each token container into the current user's MY,
// linked to its key (provider, container URI, key spec); an earlier copy is replaced. No PIN.
int CommandTokenSync();

}  // namespace npqcert
