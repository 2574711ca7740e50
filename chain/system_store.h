// The owner of a system store that chain/ changes. Internal to chain/.
#pragma once

#include <memory>

#include "pal/wincrypt_cert.h"

namespace chain {

// Commits before it closes: a store that caches its changes (Wine's system stores do) writes
// them only on a commit, and would drop them at the close. Where every change is written at
// once, the commit has nothing to do. A failed commit leaves nothing to report that the
// changes themselves did not.
struct CommittingStoreCloser {
    void operator()(HCERTSTORE store) const {
        CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        CertCloseStore(store, 0);
    }
};
using SystemStorePtr = std::unique_ptr<void, CommittingStoreCloser>;

}  // namespace chain
