// One certificate as the picker shows it, and the order of the list: the same on every platform.
// Internal to ui/.
#pragma once

#include <vector>

#include "pal/types.h"
#include "pal/wincrypt_cert.h"

struct CertificateDisplayItem {
    PCCERT_CONTEXT pCertContext = nullptr;  // borrowed from the dialog's set; never freed here
    pal::WString strName;                   // the subject's common name
    pal::WString strIssuer;                 // issuer line
    pal::WString strSerial;                 // serial line
    pal::WString strValidity;               // validity line
    DWORD dwKeyInHardware = 0;              // 1: the key's provider is hardware or removable
};
using DisplayItemList = std::vector<CertificateDisplayItem>;

// Hardware keys first; within each group by name, code unit by code unit, A-Z folded to a-z.
// Not stable: equal names may come in any order.
void SortDisplayItems(DisplayItemList& items);

// What follows the first occurrence of key (W("CN="), W("O=")) in a distinguished name, up to the
// next comma or the end, at most 127 units; empty when the key is absent or a comma follows it.
pal::WString ExtractNameAttribute(const pal::WString& name, const pal::WString& key);
