// Renders the picker with three sample certificates on a private Xvfb and writes a PNG of its
// window: picker_screenshot <output.png>. The language follows LANGUAGE/LANG as in the module.
#include <cstdio>
#include <thread>

#include "pal/resources.h"
#include "resources/resources.h"
#include "tests/ui/picker_fixture.h"
#include "tests/ui/shot_png.h"
#include "ui/select_certificate_dlg.h"
#include "ui/ui.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: picker_screenshot <output.png>\n");
        return 2;
    }
    uitest::PrivateXvfb xvfb(1280, 1024);
    if (!xvfb.Started()) {
        std::fprintf(stderr, "picker_screenshot: Xvfb did not start\n");
        return 1;
    }
    uitest::CertOptions english, first, second;
    english.commonName = "Alice Johnson";
    english.issuerOrganisation = "Tolmera Bank";
    english.serial = 0x1a2b3c4d;
    english.notBefore = "20240301000000Z";
    english.notAfter = "20270228000000Z";
    first.commonName = "张伟";
    first.issuerOrganisation = "中国测试银行";
    first.serial = 0x5e6f7081;
    first.notBefore = "20230615000000Z";
    first.notAfter = "20280614000000Z";
    second.commonName = "李娜";
    second.issuerOrganisation = "中国测试银行";
    second.serial = 0x0badcafe;
    second.notBefore = "20250101000000Z";
    second.notAfter = "20300101000000Z";
    uitest::CertPtr certs[] = {uitest::MakeCert(english), uitest::MakeCert(first), uitest::MakeCert(second)};

    const HMODULE module = AttachModuleResources();
    WCHAR title[64] = {};
    LoadStringW(module, IDS_DIALOG_TITLE, title, 64);
    std::string titleUtf8;
    for (const WCHAR* p = title; *p; ++p) {
        // The title is BMP text: encode each unit.
        const unsigned c = *p;
        if (c < 0x80) titleUtf8 += static_cast<char>(c);
        else if (c < 0x800) titleUtf8 += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else titleUtf8 += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (c & 0x3F))};
    }

    bool written = false;
    std::thread user([&] {
        uitest::XDriver driver(xvfb.Name());
        const unsigned long window = driver.WaitForWindow(titleUtf8);
        if (!window) return;
        driver.Focus(window);
        driver.Key("Down");
        // Hover over the third card so the picture shows both highlights.
        driver.MoveTo(window, kListX + 250, kListY + 1 + 2 * kRowHeight + 30);
        // Taken before the tool tip's delay runs out.
        const uitest::Shot shot = driver.Capture(window);
        written = uitest::WriteShotPng(shot, argv[1]);
        driver.Key("Escape");
    });
    const SelectCertificateRequest request{0, module, 0, 0, 0, 0, 0};
    PCCERT_CONTEXT selected = nullptr;
    CustomCryptUIDlgSelectCertificate(&request, &selected, {certs[0].get(), certs[1].get(), certs[2].get()});
    user.join();
    if (selected) CertFreeCertificateContext(selected);
    if (!written) std::fprintf(stderr, "picker_screenshot: no picture taken\n");
    return written ? 0 : 1;
}
