// The allowed-origin commands of npq-install: entries of the machine hive that widen the list the
// deployment compiled into the module. Each returns the process's exit status and has written its
// messages before it returns.
#pragma once

#include "tools/npq-install/exit_codes.h"

#include <string>

namespace npqinstall {

// --allow-origin ORIGIN: lets the entry's pages in (canonical form in the machine hive), also
// one of the deployment's that --deny-origin took away.
int CommandAllowOrigin(const std::string& origin);
// --deny-origin ORIGIN: takes the entry away on this machine, whether --allow-origin added it or
// the deployment's list holds it.
int CommandDenyOrigin(const std::string& origin);
// --list-origins: every entry, one a line, with its source ("deployment", "deployment, denied on
// this machine" or "machine").
int CommandListOrigins();

}  // namespace npqinstall
