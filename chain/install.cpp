// The install steps: retired certificates out first, then the current chains in, so that a
// certificate both retired and current ends up present.
#include "chain/chain.h"
#include "trace/trace.h"

void InstallCertificateChains() {
    TraceStatus(DeleteRSADiscardCert(), W("DeleteRSADiscardCert"));
    TraceStatus(DeleteSM2DiscardCert(), W("DeleteSM2DiscardCert"));
    TraceStatus(ImportCertificateChainfromResoure(IDR_CERTIFICATE_CHAIN_OPERATION),
                W("ImportCertificateChainfromResoure(RSA Operation)"));
    TraceStatus(ImportCertificateChainfromResoure(IDR_CERTIFICATE_CHAIN_TEST),
                W("ImportCertificateChainfromResoure(RSA Test)"));
}
