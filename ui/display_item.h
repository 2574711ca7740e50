// One certificate as the picker shows it, and the order of the list. Internal to ui/.
#pragma once

#include <string>
#include <vector>

#include "pal/types.h"
#include "pal/wincrypt_cert.h"

struct CertificateDisplayItem {
    PCCERT_CONTEXT pCertContext = nullptr;  // borrowed from the dialog's set; never freed here
    std::u16string strName;                 // the subject's common name
    std::u16string strIssuer;               // issuer line
    std::u16string strSerial;               // serial line
    std::u16string strValidity;             // validity line
    DWORD dwKeyInHardware = 0;              // 1: the key's provider is hardware or removable
};
using DisplayItemList = std::vector<CertificateDisplayItem>;

// Hardware keys first; within each group by name, code unit by code unit, A-Z folded to a-z.
// Not stable: equal names may come in any order.
void SortDisplayItems(DisplayItemList& items);

// What follows the first occurrence of key (L"CN=", L"O=") in a distinguished name, up to the
// next comma or the end, at most 127 units; empty when the key is absent or a comma follows it.
std::u16string ExtractNameAttribute(const std::u16string& name, const std::u16string& key);
